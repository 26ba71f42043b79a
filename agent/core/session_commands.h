#pragma once

// Timed sessions: starting, restoring, updating and ending the agent active session, its local
// expiry, and the sending side of work submission.

#include <cstdint>
#include <mutex>

#include "agent/core/agent_command_router.h"
#include "agent/core/app_worker_interface.h"
#include "agent/core/browser_worker_interface.h"
#include "agent/core/controller_context.h"
#include "agent/core/file_stream_commands.h"
#include "agent/core/lock_commands.h"
#include "agent/core/rule_push_commands.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class SessionCommands {
public:
    // The workers may be null.
    SessionCommands(ControllerContext& context, LockCommands& locks, RulePushCommands& pushes,
                    FileStreamCommands& files, AppWorkerInterface* appmonitor, BrowserWorkerInterface* browser);

    // start_session, restore_session, update_session, end_session.
    void add_handlers(HandlerTable& table);

    Json start_session(const Json& params);
    Json restore_session(const Json& params);
    Json update_session(const Json& params);
    Json end_session(const Json& params = nullptr);
    // Ends an active session whose time is up.
    void check_session_expiry();
    Json submit_session(const Json& request);

    // Whole seconds left of a session (0 once ends_at has passed).
    std::int64_t session_remaining_seconds(const Json& session) const;
    // A copy of the agent active session ({} when none).
    Json active_session() const;
    // Makes a session the active one without telling the windows or the monitors.
    void hold_session(const Json& session);

private:
    ControllerContext& context_;
    LockCommands& locks_;
    RulePushCommands& pushes_;
    FileStreamCommands& files_;
    AppWorkerInterface* appmonitor_;
    BrowserWorkerInterface* browser_;

    // A change of the session and the window request announcing it are made under it together.
    mutable std::recursive_mutex mutex_;
    Json active_session_ = Json::object();
};

} // namespace tarnwick::agent
