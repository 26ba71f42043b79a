#include "platform/junction.h"

namespace tarnwick::platform {

// Linux has symbolic links only, which the walks already see as links.
bool is_junction(const std::filesystem::path&)
{
    return false;
}

} // namespace tarnwick::platform
