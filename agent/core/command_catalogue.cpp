#include "agent/core/command_catalogue.h"

#include "protocol/constants.h"

namespace tarnwick::agent {

namespace p = tarnwick::protocol;

namespace {

Json flags(bool on)
{
    return Json{{"tarnwick", on}, {"browser_monitor", on}, {"app_monitor", on}};
}

Json session_active(bool active)
{
    return Json{{"session", Json{{"active", active}}}};
}

std::vector<CatalogueEntry> build_catalogue()
{
    return {
        {p::COMMAND_GET_STATUS, "get_status", Json::object()},
        {p::COMMAND_GET_CONFIG, "get_config", Json{{"current_config", Json::object()}}},
        {p::COMMAND_LOCK_SCREEN, "lock_screen", Json{{"blockscreen_visible", true}}},
        {p::COMMAND_UNLOCK_SCREEN, "unlock_screen", Json{{"blockscreen_visible", false}}},
        {p::COMMAND_SHOW_STATUS, "show_status", Json{{"shown", true}}},
        {p::COMMAND_HIDE_STATUS, "hide_status", Json{{"shown", false}}},
        {p::COMMAND_START_ALL, "start", flags(true)},
        {p::COMMAND_STOP_ALL, "stop", flags(false)},
        {p::COMMAND_SET_TARNWICK, "set_tarnwick", Json{{"tarnwick", false}}},
        {p::COMMAND_TAKE_SCREENSHOT, "take_screenshot", Json{{"screenshot", false}}},
        {p::COMMAND_START_SCREEN_STREAM, "start_screen_stream", Json{{"streaming", true}}},
        {p::COMMAND_STOP_SCREEN_STREAM, "stop_screen_stream", Json{{"streaming", false}}},
        {p::COMMAND_COLLECT_FILES, "collect_files", Json{{"collected", 0}}},
        {p::COMMAND_REBOOT, "reboot", Json{{"scheduled", false}}},
        {p::COMMAND_SHUTDOWN, "shutdown", Json{{"scheduled", false}}},
        {p::COMMAND_UPDATE_SESSION, "update_session", session_active(true)},
        {p::COMMAND_DELETE_FILES, "delete_files", Json{{"deleted", 0}, {"skipped", 0}}},
        {p::COMMAND_CHECK_UPDATE, "check_update", Json{{"available", false}}},
        {p::COMMAND_INSTALL_UPDATE, "install_update", Json{{"started", false}}},
        {p::COMMAND_SET_ADMIN_PASSWORD, "set_admin_password", Json{{"updated", false}}},
        {p::COMMAND_SET_START_WITH_WINDOWS, "set_start_with_windows", Json{{"updated", false}}},
        {p::COMMAND_SET_UPDATE_CONFIG, "set_update_config", Json{{"updated", false}}},
        {p::COMMAND_SET_CONFIG_RULES, "set_config_rules", Json{{"updated", false}}},
        {p::COMMAND_SHOW_STATUS_CONTENT, "show_status_content", Json{{"shown", true}}},
        {p::COMMAND_DISTRIBUTE_FILES, "distribute_files", Json{{"saved", 0}, {"skipped", 0}}},
        {COMMAND_START_SESSION, "start_session", session_active(true)},
        {COMMAND_END_SESSION, "end_session", session_active(false)},
        {COMMAND_SESSION_RESTORE_REPLY, "restore_session", session_active(false)},
        {COMMAND_SET_APP_RULES, "set_app_rules", Json{{"updated", false}}},
        {COMMAND_SET_BROWSER_RULES, "set_browser_rules", Json{{"updated", false}}},
        {COMMAND_SHOW_ATTENDANCE, "show_attendance", Json{{"attendance_visible", false}}},
    };
}

} // namespace

const std::vector<CatalogueEntry>& command_catalogue()
{
    static const std::vector<CatalogueEntry> entries = build_catalogue();
    return entries;
}

const CatalogueEntry* find_catalogue_entry(std::string_view command)
{
    for (const auto& e : command_catalogue())
        if (e.command == command)
            return &e;
    return nullptr;
}

std::vector<std::string> handler_keys()
{
    std::vector<std::string> keys;
    for (const auto& e : command_catalogue())
        keys.emplace_back(e.handler_key);
    keys.emplace_back(HANDLER_FILE_ACK);
    return keys;
}

const std::vector<ExclusiveCommand>& exclusive_commands()
{
    static const std::vector<ExclusiveCommand> table = {
        {p::COMMAND_INSTALL_UPDATE, 300.0, RELEASE_TTL},       {p::COMMAND_COLLECT_FILES, 120.0, RELEASE_HANDLER},
        {p::COMMAND_DISTRIBUTE_FILES, 120.0, RELEASE_HANDLER}, {p::COMMAND_DELETE_FILES, 120.0, RELEASE_HANDLER},
        {p::COMMAND_START_SCREEN_STREAM, 60.0, RELEASE_TTL},
    };
    return table;
}

const ExclusiveCommand* find_exclusive_command(std::string_view command)
{
    for (const auto& e : exclusive_commands())
        if (e.command == command)
            return &e;
    return nullptr;
}

const std::vector<std::string_view>& updater_statuses()
{
    static const std::vector<std::string_view> v = {"started", "checking", "available", "downloaded",
                                                    "updated", "complete", "error"};
    return v;
}

const std::vector<std::string_view>& controller_update_statuses()
{
    static const std::vector<std::string_view> v = {"installing", "error", "config_updated"};
    return v;
}

std::string update_event_name(std::string_view status)
{
    std::string name(EVENT_UPDATE_PREFIX);
    name.append(status);
    return name;
}

std::string submission_file_id(std::string_view submission_id, std::string_view eight_hex)
{
    std::string id(submission_id);
    id.push_back('-');
    id.append(eight_hex);
    return id;
}

} // namespace tarnwick::agent
