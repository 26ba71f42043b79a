#include "platform/power.h"
#include "platform/text_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

// One argument quoted for CommandLineToArgvW rules.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        if (ch == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += ch;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

} // namespace

PowerCommand power_command(PowerAction action, int delay_seconds)
{
    return windows_power_command(action, delay_seconds);
}

bool start_power_command(const PowerCommand& command)
{
    // The system's own shutdown.exe, never one found first on a search path.
    wchar_t system_dir[MAX_PATH];
    UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::wstring program = std::wstring(system_dir, length) + L"\\" + utf8_to_wide(command.program) + L".exe";

    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : command.arguments) {
        line += L' ';
        append_quoted(line, utf8_to_wide(a));
    }
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

} // namespace tarnwick::platform
