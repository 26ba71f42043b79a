#include "platform/app_paths.h"
#include "platform/text_win.h"

#include <windows.h>

#include <string>

namespace tarnwick::platform {

namespace {

// The key's default value, expanded; "" when the key cannot be opened or read.
std::wstring default_value(HKEY root, const std::wstring& subkey)
{
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    if (RegGetValueW(root, subkey.c_str(), nullptr, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, subkey.c_str(), nullptr, flags, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    // Registrations are often quoted because the path holds blanks.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    return value;
}

bool is_existing_file(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string registered_app_path(const std::string& name)
{
    for (const RegistryKeyPath& key : app_paths_keys(name)) {
        const HKEY root = key.root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const std::wstring value = default_value(root, utf8_to_wide(key.subkey));
        if (!value.empty() && is_existing_file(value))
            return wide_to_utf8(value);
    }
    return {};
}

} // namespace tarnwick::platform
