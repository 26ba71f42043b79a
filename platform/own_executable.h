#pragma once

// This program's own executable, for restarting it and for finding files beside it when no
// QCoreApplication exists yet.

#include <filesystem>

namespace tarnwick::platform {

// Absolute; empty when the system cannot tell.
std::filesystem::path own_executable_path();

} // namespace tarnwick::platform
