#include "platform/app_paths.h"

namespace tarnwick::platform {

// No registry here: programs are found through the search folders alone.
std::string registered_app_path(const std::string&)
{
    return {};
}

} // namespace tarnwick::platform
