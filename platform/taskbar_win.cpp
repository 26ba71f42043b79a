#include "platform/taskbar.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tarnwick::platform {

void keep_window_off_taskbar(std::uintptr_t native_window)
{
    HWND hwnd = reinterpret_cast<HWND>(native_window);
    if (!hwnd || !IsWindow(hwnd))
        throw std::runtime_error("no native window");
    SetLastError(0);
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    if (style == 0 && GetLastError() != 0)
        throw std::runtime_error("GetWindowLong failed (error " + std::to_string(GetLastError()) + ")");
    style = (style & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW;
    SetLastError(0);
    if (SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style) == 0 && GetLastError() != 0)
        throw std::runtime_error("SetWindowLong failed (error " + std::to_string(GetLastError()) + ")");
    if (!SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED))
        throw std::runtime_error("SetWindowPos failed (error " + std::to_string(GetLastError()) + ")");
}

} // namespace tarnwick::platform
