#include "platform/power.h"

namespace tarnwick::platform {

PowerCommand windows_power_command(PowerAction action, int delay_seconds)
{
    const bool reboot = action == PowerAction::reboot;
    return PowerCommand{"shutdown",
                        {reboot ? "/r" : "/s", "/t", std::to_string(delay_seconds), "/c",
                         reboot ? "Restart requested by Tarnwick Monitor" : "Shutdown requested by Tarnwick Monitor"}};
}

PowerCommand posix_power_command(PowerAction action, int delay_seconds)
{
    int minutes = delay_seconds <= 0 ? 0 : (delay_seconds + 59) / 60;
    if (minutes < 1)
        minutes = 1;
    return PowerCommand{"shutdown", {action == PowerAction::reboot ? "-r" : "-h", "+" + std::to_string(minutes)}};
}

} // namespace tarnwick::platform
