#pragma once

#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tarnwick::monitor {

// Names the calling thread for debuggers and crash reports (Linux keeps the first 15 bytes).
inline void set_current_thread_name(const std::string& name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

} // namespace tarnwick::monitor
