#include "platform/autostart.h"
#include "platform/text_win.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tarnwick::platform {

namespace {

std::runtime_error registry_error(const char* what, LONG code)
{
    return std::runtime_error(std::string(what) + " (error " + std::to_string(code) + ")");
}

} // namespace

bool set_logon_entry(bool enabled, const std::string& name, const std::string& command)
{
    HKEY key = nullptr;
    LONG rc =
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        throw registry_error("Cannot open the Run key", rc);
    const std::wstring value_name = utf8_to_wide(name);
    if (enabled) {
        const std::wstring data = utf8_to_wide(command);
        rc = RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            throw registry_error("Cannot write the Run entry", rc);
    } else {
        rc = RegDeleteValueW(key, value_name.c_str());
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            throw registry_error("Cannot remove the Run entry", rc);
    }
    return true;
}

} // namespace tarnwick::platform
