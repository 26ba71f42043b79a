#include "platform/installer_launch.h"
#include "platform/text_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

// ShellExecuteW may hand the request to shell extensions, which need COM on the calling thread.
class ComScope {
public:
    ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope()
    {
        if (ok_)
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

class WatchedProcess : public LaunchedProcess {
public:
    explicit WatchedProcess(HANDLE process) : process_(process) {}
    ~WatchedProcess() override { CloseHandle(process_); }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool has_ended() override { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

private:
    HANDLE process_;
};

} // namespace

LaunchResult launch_installer(const LaunchRequest& request)
{
    ComScope com;
    const std::wstring file = utf8_to_wide(request.program);
    const std::wstring parameters = utf8_to_wide(windows_command_line(request.arguments));
    const std::wstring folder = utf8_to_wide(request.working_folder);
    // ShellExecuteExW rather than ShellExecuteW for the process handle, so that the caller can
    // tell when the installer has ended.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL ok = ShellExecuteExW(&info);
    const DWORD error = GetLastError();
    LaunchResult result;
    result.elevated = true;
    result.code = static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(info.hInstApp));
    // A result of 32 or less is a failure.
    if (ok && result.code > 32) {
        result.outcome = LaunchResult::Outcome::started;
        if (info.hProcess)
            result.process = std::make_shared<WatchedProcess>(info.hProcess);
        return result;
    }
    if (info.hProcess)
        CloseHandle(info.hProcess);
    result.system_error = error;
    result.detail = system_error_text(error);
    result.outcome =
        error == ELEVATION_CANCELLED_ERROR ? LaunchResult::Outcome::cancelled : LaunchResult::Outcome::failed;
    return result;
}

LaunchResult start_program(const LaunchRequest& request)
{
    const std::wstring program = utf8_to_wide(request.program);
    std::vector<std::string> parts{request.program};
    parts.insert(parts.end(), request.arguments.begin(), request.arguments.end());
    const std::wstring line = utf8_to_wide(windows_command_line(parts));
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    const std::wstring folder = utf8_to_wide(request.working_folder);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    LaunchResult result;
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                        request.hide_console ? CREATE_NO_WINDOW : 0, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &info)) {
        const DWORD error = GetLastError();
        result.outcome = LaunchResult::Outcome::failed;
        result.system_error = error;
        result.detail = system_error_text(error);
        return result;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    result.outcome = LaunchResult::Outcome::started;
    return result;
}

} // namespace tarnwick::platform
