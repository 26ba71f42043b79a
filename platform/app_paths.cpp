#include "platform/app_paths.h"

namespace tarnwick::platform {

std::vector<RegistryKeyPath> app_paths_keys(const std::string& name)
{
    static const char* const bases[] = {
        "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
        "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths",
    };
    std::vector<RegistryKeyPath> keys;
    if (name.empty())
        return keys;
    for (RegistryRoot root : {RegistryRoot::current_user, RegistryRoot::local_machine})
        for (const char* base : bases)
            keys.push_back({root, std::string(base) + "\\" + name});
    return keys;
}

} // namespace tarnwick::platform
