#include "platform/session_lock.h"

namespace tarnwick::platform {

// X11 has no input desktop, and a locker need not tell the X server it runs, so nothing here
// can tell a locked session from an idle one.
std::optional<bool> session_locked()
{
    return std::nullopt;
}

} // namespace tarnwick::platform
