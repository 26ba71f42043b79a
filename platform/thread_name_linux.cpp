#include "platform/thread_name.h"

#include <string>

#include <pthread.h>

namespace tarnwick::platform {

void set_current_thread_name(std::string_view name)
{
    const std::string system_name(name.substr(0, MAX_THREAD_NAME_BYTES));
    pthread_setname_np(pthread_self(), system_name.c_str());
}

std::string system_thread_name()
{
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

} // namespace tarnwick::platform
