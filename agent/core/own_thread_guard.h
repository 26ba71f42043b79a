#pragma once

#include <cstdio>
#include <cstdlib>

namespace tarnwick::agent {

// Ends the process with a message: an object was destroyed from one of its own threads, whose
// stack still uses it. Owners post such a destruction to their own thread instead.
[[noreturn]] inline void refuse_destruction_from_own_thread(const char* what) noexcept
{
    std::fprintf(stderr, "%s destroyed from one of its own callbacks; its owner must destroy it on another thread\n",
                 what);
    std::fflush(stderr);
    std::abort();
}

} // namespace tarnwick::agent
