#include "platform/system_kind.h"

namespace tarnwick::platform {

bool running_on_windows()
{
    return false;
}

} // namespace tarnwick::platform
