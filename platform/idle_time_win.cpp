#include "platform/idle_time.h"

#include <windows.h>

namespace tarnwick::platform {

std::optional<std::uint64_t> idle_milliseconds()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    if (!GetLastInputInfo(&info))
        return std::nullopt;
    return ticks_since(GetTickCount64(), info.dwTime);
}

} // namespace tarnwick::platform
