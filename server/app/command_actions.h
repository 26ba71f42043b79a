#pragma once

// The console's command actions on the labs page's scope: sending to the selection or the scope
// with the log lines that say what went out, the lock parameters and the lock, quick unlock and
// the admin password push. Only targets that were written are ever logged as sent.

#include <string>
#include <vector>

#include "protocol/json.h"
#include "server/app/command_targets.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

class DeviceRecordStore;
class IncidentConcern;
class DesiredStateConcern;

inline constexpr const char* DEFAULT_LOCK_TITLE = "PC Access Locked";
inline constexpr const char* DEFAULT_LOCK_MESSAGE = "This workstation has been locked remotely.";

// The lock dialog's fields as `lock_screen` parameters (without `lock_source`): title and message
// trimmed with their defaults, the password only when required and then untrimmed.
Json lock_parameters(const std::string& title, const std::string& message, bool password_required,
                     const std::string& password);

// A command record {id "monitor-" and 12 hexadecimal digits, target, command, params, sent_at}.
Json build_command(const Json& target, const std::string& command, const Json& params = Json::object());

// What quick lock asks the lock dialog for.
struct BlockScreenRequest {
    std::vector<std::string> targets;
    std::string label;
    bool remember_for_all = false;
};

class CommandActions {
public:
    CommandActions(CommandSink& sink, Prompter& prompter, ActivityLog& log, DeviceRecordStore& records,
                   IncidentConcern& incidents, DesiredStateConcern& desired);

    // Raw topic messages are not offered; says so.
    void publish_manual_message(const std::string& topic, const std::string& message);
    // "get_status" to the target, tracked as "Finding agents" only with progress.
    bool request_status(const std::string& target = "ALL", bool show_progress = false);
    // Each selected PC, tracked; logs the PCs that were written.
    void send_selected_command(const DeviceSelection& selection, const std::string& command,
                               const Json& params = Json::object());
    // Each target of the device scope, tracked; returns the targets that were written.
    std::vector<std::string> send_to_selected_or_all(const DeviceSelection& selection, const std::string& command,
                                                     const Json& params = Json::object());

    BlockScreenRequest quick_block_request(const DeviceSelection& selection) const;
    // The lock dialog was accepted with `params`: refuses a required but empty password, sends
    // "lock_screen" to each target and logs the targets that were written. Returns those.
    std::vector<std::string> send_block_screen(const std::vector<std::string>& targets, Json params,
                                               bool remember_for_all);
    std::vector<std::string> quick_unlock_screen(const DeviceSelection& selection);
    // Asks twice for the new password; `transport_running` false refuses at once.
    std::vector<std::string> update_admin_password(const DeviceSelection& selection, bool transport_running);

private:
    CommandSink& sink_;
    Prompter& prompter_;
    ActivityLog& log_;
    DeviceRecordStore& records_;
    IncidentConcern& incidents_;
    DesiredStateConcern& desired_;
};

} // namespace tarnwick::monitor
