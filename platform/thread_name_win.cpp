#include "platform/thread_name.h"

#include <string>

#include <windows.h>

#include "platform/text_win.h"

namespace tarnwick::platform {

void set_current_thread_name(std::string_view name)
{
    // SetThreadDescription exists from Windows 10 1607; older systems simply keep no name.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return;
    const auto set_description =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set_description)
        return;
    const std::wstring wide = utf8_to_wide(name);
    set_description(GetCurrentThread(), wide.c_str());
}

} // namespace tarnwick::platform
