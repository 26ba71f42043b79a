#pragma once

// The system services behind the controller's locks, sessions, pushes and power commands. Each
// one is injectable so that tests never kill, reboot or type into a real desktop; an empty one
// takes the system's own.

#include <functional>
#include <string>

#include "platform/power.h"
#include "platform/processes.h"
#include "platform/system_kind.h"

namespace tarnwick::agent {

struct PolicyServices {
    // Process names, kill and wait for blocked applications.
    platform::ProcessControl* processes = nullptr;
    // Ctrl+W to the foreground window; throws when it could not be sent.
    std::function<void()> close_tab_keystroke;
    // Starts a shutdown or reboot command without waiting; false when it could not be started.
    platform::PowerLauncher launch_power_command;
    // Whether this machine takes the Windows form of the shutdown command.
    bool windows_power_form = platform::running_on_windows();
    // The salted hash under which the admin password is stored. Without one the password is
    // never stored.
    std::function<std::string(const std::string& password)> hash_password;
    // Writes or removes the per-user start-at-logon entry under `entry_name`; false where the
    // system has none; throws when the entry could not be changed.
    std::function<bool(bool enabled, const std::string& entry_name)> set_start_with_windows;
    // Sends one file of submitted work to every monitor as a "session_submission" transfer;
    // throws when it could not be read or sent.
    std::function<void(const std::string& file_id, const std::string& filename, const std::string& path,
                       const std::string& mime_type)>
        send_submission_file;
    // `count` random bytes as lower-case hex digits (submission and file ids).
    std::function<std::string(int count)> random_hex;
};

} // namespace tarnwick::agent
