#pragma once

// The lock-source stack, the status window requests, the worker switches, and the reports of the
// workers and windows that become events and locks.

#include <functional>
#include <mutex>
#include <string>

#include "agent/core/agent_command_router.h"
#include "agent/core/app_worker_interface.h"
#include "agent/core/browser_worker_interface.h"
#include "agent/core/controller_context.h"
#include "agent/core/file_stream_commands.h"
#include "agent/core/lock_screen_interface.h"
#include "agent/core/usb_worker_interface.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class LockCommands {
public:
    // Every pointer may be null (a missing worker ignores on/off; without a lock screen the USB
    // lock has no password).
    LockCommands(ControllerContext& context, FileStreamCommands& files, UsbWorkerInterface* usb,
                 AppWorkerInterface* appmonitor, BrowserWorkerInterface* browser, LockScreenInterface* blockscreen);

    // lock_screen, unlock_screen, show_status, hide_status, start, stop, set_tarnwick,
    // show_status_content, show_attendance.
    void add_handlers(HandlerTable& table);

    Json lock_screen(const Json& params);
    Json unlock_screen(const Json& params);
    Json show_status(const Json& params = nullptr);
    Json hide_status(const Json& params = nullptr);
    Json start_all(const Json& params = nullptr);
    Json stop_all(const Json& params = nullptr);
    Json set_tarnwick(const Json& params);
    Json show_status_content(const Json& params);
    Json show_attendance(const Json& params = nullptr);

    // Reports of the workers and windows; none of them throws.
    void usb_inserted(const Json& report);
    void usb_removed(const Json& report);
    void blockscreen_unlocked(const Json& report);
    void blocked_app_started(const Json& report);
    void tab_blocked(const Json& report);
    void attendance_captured(const Json& report);
    void publish_json_event(const std::string& name, const Json& data);

    // {blockscreen_visible, lock_reasons (oldest first)}: a copy.
    Json lock_state() const;
    // Holds an entry as the newest without telling the windows or the monitors.
    void hold_entry(const std::string& source, const Json& entry);

private:
    Json lock_state_locked() const;
    void run_tab_action(const char* action, const std::function<void()>& body);

    ControllerContext& context_;
    FileStreamCommands& files_;
    UsbWorkerInterface* usb_;
    AppWorkerInterface* appmonitor_;
    BrowserWorkerInterface* browser_;
    LockScreenInterface* blockscreen_;

    // A change of the stack and the request announcing it are made under it together, so the lock
    // screen receives requests in the order of the changes. Recursive: a window request may come
    // back in on this thread.
    mutable std::recursive_mutex mutex_;
    Json active_locks_ = Json::object(); // lock source -> lock entry, oldest first
    bool blockscreen_visible_ = false;
};

} // namespace tarnwick::agent
