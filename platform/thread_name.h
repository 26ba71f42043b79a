#pragma once

#include <string>
#include <string_view>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tarnwick::platform {

// Names the calling thread for debuggers and crash logs (Linux keeps the first 15 bytes).
inline void set_current_thread_name(std::string_view name)
{
#if defined(__linux__)
    const std::string system_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), system_name.c_str());
#else
    (void)name;
#endif
}

} // namespace tarnwick::platform
