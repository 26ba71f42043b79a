#include "platform/keystroke.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

namespace tarnwick::platform {
namespace {

INPUT key_input(WORD vk, bool release)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
    return input;
}

} // namespace

void send_close_tab_keystroke()
{
    INPUT inputs[4] = {key_input(VK_CONTROL, false), key_input('W', false), key_input('W', true),
                       key_input(VK_CONTROL, true)};
    const UINT sent = SendInput(4, inputs, sizeof(INPUT));
    if (sent != 4) {
        // Input blocked part-way (for example by a higher-integrity window): let Control go.
        INPUT release = key_input(VK_CONTROL, true);
        SendInput(1, &release, sizeof(INPUT));
        throw std::runtime_error("the keystroke was blocked (error " + std::to_string(GetLastError()) + ")");
    }
}

} // namespace tarnwick::platform
