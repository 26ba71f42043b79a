#pragma once

// The App Paths registrations by which Windows finds a program from its bare name, read only.

#include <string>
#include <vector>

namespace tarnwick::platform {

enum class RegistryRoot { current_user, local_machine };

struct RegistryKeyPath {
    RegistryRoot root;
    std::string subkey; // with the program name as the last component
};

// The keys tried, in order: the current user's, then the machine's, each under the native and
// then the 32-bit view's App Paths key.
std::vector<RegistryKeyPath> app_paths_keys(const std::string& name);

// The first non-empty default value among `app_paths_keys(name)` that names an existing file;
// "" without a name, when nothing is registered, and on systems without a registry.
std::string registered_app_path(const std::string& name);

} // namespace tarnwick::platform
