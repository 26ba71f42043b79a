#include "platform/system_folders.h"

#include <cwctype>
#include <string>

#include <windows.h>

namespace tarnwick::platform {
namespace {

std::wstring system_drive()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"SystemDrive", buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return L"C:";
    return std::wstring(buffer, n);
}

// Lower case, "/" separators, no trailing separator: the form in which paths are compared.
std::wstring compare_form(std::wstring path)
{
    for (wchar_t& c : path)
        c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return path;
}

} // namespace

bool on_system_drive(const std::filesystem::path& path)
{
    const std::wstring p = compare_form(path.lexically_normal().wstring());
    const std::wstring drive = compare_form(system_drive());
    return p == drive || p.rfind(drive + L'/', 0) == 0;
}

std::vector<std::string> system_folders()
{
    return {};
}

} // namespace tarnwick::platform
