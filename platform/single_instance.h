#pragma once

// One process per logon session. The lock is held by the process itself, so the system frees it when
// the process ends for any reason, a crash included.

#include <string>

namespace tarnwick::platform {

// Takes the session-wide lock `name`. False only when another live process holds it; when the lock
// cannot be created at all the caller may run without the guarantee, so that is true as well.
bool acquire_single_instance(const std::string& name);

// Gives up the lock taken by acquire_single_instance, if any.
void release_single_instance();

} // namespace tarnwick::platform
