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

std::string system_thread_name()
{
    // GetThreadDescription exists from Windows 10 1607.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return {};
    const auto get_description =
        reinterpret_cast<GetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
    PWSTR description = nullptr;
    if (!get_description || FAILED(get_description(GetCurrentThread(), &description)) || !description)
        return {};
    const std::string name = wide_to_utf8(description);
    LocalFree(description);
    return name;
}

} // namespace tarnwick::platform
