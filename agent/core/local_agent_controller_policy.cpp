// Lock sources, sessions, rule pushes, updates, admin password, start with Windows and power.
// Until each operation is built it answers its command's default result.

#include "agent/core/local_agent_controller.h"

#include "agent/core/command_params.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

Json LocalAgentController::lock_screen(const Json&)
{
    return Json{{"blockscreen_visible", true}};
}

Json LocalAgentController::unlock_screen(const Json&)
{
    return Json{{"blockscreen_visible", false}};
}

Json LocalAgentController::show_status(const Json&)
{
    return Json{{"shown", true}};
}

Json LocalAgentController::hide_status(const Json&)
{
    return Json{{"shown", false}};
}

Json LocalAgentController::start_all(const Json&)
{
    return Json{{"tarnwick", true}, {"browser_monitor", true}, {"app_monitor", true}};
}

Json LocalAgentController::stop_all(const Json&)
{
    return Json{{"tarnwick", false}, {"browser_monitor", false}, {"app_monitor", false}};
}

Json LocalAgentController::set_tarnwick(const Json&)
{
    return Json{{"tarnwick", false}};
}

Json LocalAgentController::show_status_content(const Json&)
{
    return Json{{"shown", true}};
}

Json LocalAgentController::show_attendance(const Json&)
{
    return Json{{"attendance_visible", false}};
}

Json LocalAgentController::start_session(const Json&)
{
    return Json{{"session", Json{{"active", true}}}};
}

Json LocalAgentController::restore_session(const Json&)
{
    return Json{{"session", Json{{"active", false}}}};
}

Json LocalAgentController::update_session(const Json&)
{
    return Json{{"session", Json{{"active", true}}}};
}

Json LocalAgentController::end_session(const Json&)
{
    return Json{{"session", Json{{"active", false}}}};
}

std::int64_t LocalAgentController::_session_remaining_seconds(const Json& session)
{
    return lenient_number(session, "duration_seconds", 0);
}

Json LocalAgentController::submit_session(const Json&)
{
    return Json{{"submitted", false}, {"files_sent", 0}, {"skipped", 0}};
}

Json LocalAgentController::active_session() const
{
    std::lock_guard<std::recursive_mutex> guard(state_mutex_);
    return active_session_;
}

Json LocalAgentController::set_config_rules(const Json&)
{
    return Json{{"updated", false}};
}

Json LocalAgentController::set_app_rules(const Json&)
{
    return Json{{"updated", false}};
}

Json LocalAgentController::set_browser_rules(const Json&)
{
    return Json{{"updated", false}};
}

Json LocalAgentController::check_update(const Json&)
{
    return Json{{"available", false}};
}

Json LocalAgentController::install_update(const Json&)
{
    return Json{{"started", false}};
}

Json LocalAgentController::set_update_config(const Json&)
{
    return Json{{"updated", false}};
}

Json LocalAgentController::set_admin_password(const Json&)
{
    return Json{{"updated", false}};
}

Json LocalAgentController::set_start_with_windows(const Json&)
{
    return Json{{"updated", false}};
}

Json LocalAgentController::reboot(const Json&)
{
    return Json{{"scheduled", false}};
}

Json LocalAgentController::shutdown(const Json&)
{
    return Json{{"scheduled", false}};
}

void LocalAgentController::publish_update_event(const std::string&, const Json&) {}

void LocalAgentController::usb_inserted(const tarnwick::Json&) {}

void LocalAgentController::usb_removed(const tarnwick::Json&) {}

void LocalAgentController::blockscreen_unlocked(const tarnwick::Json&) {}

void LocalAgentController::blocked_app_started(const tarnwick::Json&) {}

void LocalAgentController::tab_blocked(const tarnwick::Json&) {}

void LocalAgentController::attendance_captured(const tarnwick::Json&) {}

void LocalAgentController::publish_json_event(const QString&, const tarnwick::Json&) {}

void LocalAgentController::check_session_expiry() {}

} // namespace tarnwick::agent
