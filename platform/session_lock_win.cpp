#include "platform/session_lock.h"

#include <windows.h>

#include <vector>

namespace tarnwick::platform {

namespace {

std::string narrow(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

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
            name = narrow(buffer.data());
    }
    CloseDesktop(desktop);
    return locked_from_input_desktop(true, name);
}

} // namespace tarnwick::platform
