#pragma once

// Starting a downloaded installer: elevated on Windows (ShellExecuteW with the verb "runas"), a plain
// detached process elsewhere; and starting a helper program, optionally without a console window.
// This really runs programs: tests hand callers a fake launcher.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

struct LaunchRequest {
    std::string program; // full path, UTF-8
    std::vector<std::string> arguments;
    std::string working_folder; // "" keeps the caller's
    bool hide_console = false;  // start_program only: no console window on Windows
};

// A program that was started, watched without waiting for it.
class LaunchedProcess {
public:
    virtual ~LaunchedProcess() = default;
    // True once the program has ended.
    virtual bool has_ended() = 0;
};

struct LaunchResult {
    enum class Outcome { started, cancelled, failed };
    Outcome outcome = Outcome::failed;
    bool elevated = false;          // the start asked for administrator rights
    std::int64_t code = 0;          // ShellExecuteW's result; 0 where there is none
    std::uint32_t system_error = 0; // the system's error code of a failed start
    std::string detail;             // the system's text of a failed start
    // The started program, where the system lets it be watched; null otherwise.
    std::shared_ptr<LaunchedProcess> process;
};

// Windows' ERROR_CANCELLED: the user declined the elevation prompt.
inline constexpr std::uint32_t ELEVATION_CANCELLED_ERROR = 1223;

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
std::string quote_windows_argument(std::string_view argument);
// The arguments quoted and joined by single blanks.
std::string windows_command_line(const std::vector<std::string>& arguments);

// The installer with administrator rights where the system asks for them (Windows: "runas", a
// normal window, the working folder given); elsewhere a plain detached process.
LaunchResult launch_installer(const LaunchRequest& request);
// A plain detached process.
LaunchResult start_program(const LaunchRequest& request);

// The same operations behind an interface, so that callers can be handed a fake.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    virtual LaunchResult launch_installer(const LaunchRequest& request) { return platform::launch_installer(request); }
    virtual LaunchResult start_program(const LaunchRequest& request) { return platform::start_program(request); }
};

// The live implementation, shared by the whole program.
InstallerLauncher& system_installer_launcher();

} // namespace tarnwick::platform
