#include "platform/session_lock.h"
#include "platform/text_win.h"

#include <windows.h>

#include <vector>

namespace tarnwick::platform {

std::optional<bool> session_locked()
{
    HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!desktop)
        return locked_from_input_desktop(false, {});
    std::string name;
    DWORD needed = 0;
    GetUserObjectInformationW(desktop, UOI_NAME, nullptr, 0, &needed);
    if (needed > 0) {
        std::vector<wchar_t> buffer(needed / sizeof(wchar_t) + 1, L'\0');
        if (GetUserObjectInformationW(desktop, UOI_NAME, buffer.data(), needed, &needed))
            name = wide_to_utf8(buffer.data());
    }
    CloseDesktop(desktop);
    return locked_from_input_desktop(true, name);
}

} // namespace tarnwick::platform
