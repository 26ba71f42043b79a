#include "server/app/command_actions.h"

#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "protocol/text_rules.h"
#include "server/app/console_concerns.h"

namespace tarnwick::monitor {

namespace {

// Typed by a person, so any Unicode blank around it goes.
std::string trimmed(const std::string& text)
{
    return protocol::trimmed_unicode(text);
}

} // namespace

Json lock_parameters(const std::string& title, const std::string& message, bool password_required,
                     const std::string& password)
{
    const std::string t = trimmed(title);
    const std::string m = trimmed(message);
    Json params = Json::object();
    params["title"] = t.empty() ? DEFAULT_LOCK_TITLE : t;
    params["message"] = m.empty() ? DEFAULT_LOCK_MESSAGE : m;
    params["reason"] = "Contact the supervisor.";
    params["password_required"] = password_required;
    params["password"] = password_required ? password : "";
    params["countdown"] = 0;
    return params;
}

Json build_command(const Json& target, const std::string& command, const Json& params)
{
    Json record = Json::object();
    // new_id gives the prefix, a hyphen and 32 hexadecimal digits; a command record keeps 12.
    record["id"] = protocol::new_id("monitor").substr(0, 8 + 12);
    record["target"] = target;
    record["command"] = command;
    record["params"] = params.is_null() ? Json::object() : params;
    record["sent_at"] = protocol::utc_now();
    return record;
}

CommandActions::CommandActions(CommandSink& sink, Prompter& prompter, ActivityLog& log, DeviceRecordStore& records,
                               IncidentConcern& incidents, DesiredStateConcern& desired)
    : sink_(sink), prompter_(prompter), log_(log), records_(records), incidents_(incidents), desired_(desired)
{
}

void CommandActions::publish_manual_message(const std::string&, const std::string&)
{
    prompter_.information("TCP Monitor", "Manual raw TCP messages are not supported yet. Use the command controls.");
}

bool CommandActions::request_status(const std::string& target, bool show_progress)
{
    if (show_progress)
        return sink_.send_command(target, "get_status", Json::object(), true, "Finding agents");
    return sink_.send_command(target, "get_status", Json::object(), false);
}

void CommandActions::send_selected_command(const DeviceSelection& selection, const std::string& command,
                                           const Json& params)
{
    const auto selected = distinct_names(selection.selected);
    if (selected.empty()) {
        prompter_.information("No Device Selected", "Select a device first.");
        return;
    }
    std::vector<std::string> written;
    for (const auto& name : selected)
        if (sink_.send_command(name, command, params, true))
            written.push_back(name);
    if (!written.empty())
        log_.append_log("SENT [" + join_names(written) + "] " + command);
}

std::vector<std::string> CommandActions::send_to_selected_or_all(const DeviceSelection& selection,
                                                                 const std::string& command, const Json& params)
{
    std::vector<std::string> written;
    for (const auto& target : device_scope_targets(selection, records_))
        if (sink_.send_command(target, command, params, true))
            written.push_back(target);
    return written;
}

BlockScreenRequest CommandActions::quick_block_request(const DeviceSelection& selection) const
{
    return {device_scope_targets(selection, records_), selected_target_label(selection),
            selection_targets_all_devices(selection, records_.devices())};
}

std::vector<std::string> CommandActions::send_block_screen(const std::vector<std::string>& targets, Json params,
                                                           bool remember_for_all)
{
    if (!params.is_object())
        params = Json::object();
    params["lock_source"] = "manual";
    const Json* required = protocol::find_member(params, "password_required");
    const Json* password = protocol::find_member(params, "password");
    const bool needs_password = required && required->is_boolean() && required->get<bool>();
    if (needs_password && (!password || !password->is_string() || password->get<std::string>().empty())) {
        prompter_.warning("Password Required", "Enter a password or turn off password unlock.");
        return {};
    }
    std::vector<std::string> written;
    for (const auto& target : targets)
        if (sink_.send_command(target, "lock_screen", params, true, "Locking screens"))
            written.push_back(target);
    if (!written.empty()) {
        log_.append_log("SENT [" + join_names(written) + "] lock_screen");
        if (remember_for_all)
            desired_.remember_desired_blockscreen(params);
    }
    return written;
}

std::vector<std::string> CommandActions::quick_unlock_screen(const DeviceSelection& selection)
{
    const bool whole_fleet = selection_targets_all_devices(selection, records_.devices());
    const auto written = send_to_selected_or_all(selection, "unlock_screen", Json::object());
    if (written.empty())
        return written;
    if (written.size() == 1 && written.front() == "ALL")
        incidents_.clear_incident("ALL");
    else
        incidents_.clear_incident(Json(written));
    log_.append_log("SENT [" + join_names(written) + "] unlock_screen");
    if (whole_fleet)
        desired_.clear_desired_blockscreen();
    return written;
}

std::vector<std::string> CommandActions::update_admin_password(const DeviceSelection& selection, bool transport_running)
{
    if (!transport_running) {
        prompter_.warning("Offline", "Start the TCP server first.");
        return {};
    }
    const auto first = prompter_.ask_text("Update Admin Password", "New admin password:", "", true);
    if (!first)
        return {};
    const std::string password = trimmed(*first);
    if (password.empty()) {
        prompter_.warning("Password Required", "Enter a new admin password.");
        return {};
    }
    const auto second = prompter_.ask_text("Confirm Admin Password", "Confirm new admin password:", "", true);
    if (!second)
        return {};
    if (trimmed(*second) != password) {
        prompter_.warning("Passwords Do Not Match", "The admin passwords do not match.");
        return {};
    }
    const auto written = send_to_selected_or_all(selection, "set_admin_password", Json{{"password", password}});
    if (!written.empty())
        log_.append_log("SENT [" + join_names(written) + "] set_admin_password");
    return written;
}

} // namespace tarnwick::monitor
