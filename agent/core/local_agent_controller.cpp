#include "agent/core/local_agent_controller.h"

#include <QDebug>
#include <algorithm>
#include <exception>

#include "agent/core/command_params.h"
#include "agent/core/config_revision.h"
#include "agent/core/focused_application.h"
#include "agent/core/presence.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

Json default_presence()
{
    return Json{{"idle_seconds", nullptr},
                {"idle_threshold_seconds", 120},
                {"session_locked", nullptr},
                {"likely_present", false}};
}

Json member_or_null(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    return v ? *v : Json(nullptr);
}

} // namespace

LocalAgentController::LocalAgentController(std::string pc_name, ControllerCollaborators c, QObject* parent)
    : QObject(parent), pc_name_(std::move(pc_name)), transport_(c.transport), usb_(c.usb), appmonitor_(c.appmonitor),
      browser_(c.browser), blockscreen_(c.blockscreen), updater_(c.updater), cfgsql_(c.cfgsql),
      clock_(c.clock ? std::move(c.clock) : system_agent_clock()),
      presence_(c.presence ? std::move(c.presence) : [] { return get_presence_info(); }),
      foreground_window_(c.foreground_window ? std::move(c.foreground_window) : &platform::read_foreground_window),
      new_id_(c.new_id ? std::move(c.new_id) : [](std::string_view prefix) { return protocol::new_id(prefix); })
{
    qRegisterMetaType<tarnwick::Json>("tarnwick::Json");
    session_timer_.setInterval(1000);
    connect(&session_timer_, &QTimer::timeout, this, &LocalAgentController::check_session_expiry);
    session_timer_.start();
}

LocalAgentController::~LocalAgentController()
{
    session_timer_.stop();
    stop_file_work();
}

HandlerTable LocalAgentController::handler_table()
{
    using Method = Json (LocalAgentController::*)(const Json&);
    const std::pair<const char*, Method> methods[] = {
        {"get_status", &LocalAgentController::get_status},
        {"get_config", &LocalAgentController::get_config},
        {"lock_screen", &LocalAgentController::lock_screen},
        {"unlock_screen", &LocalAgentController::unlock_screen},
        {"show_status", &LocalAgentController::show_status},
        {"hide_status", &LocalAgentController::hide_status},
        {"start", &LocalAgentController::start_all},
        {"stop", &LocalAgentController::stop_all},
        {"set_tarnwick", &LocalAgentController::set_tarnwick},
        {"take_screenshot", &LocalAgentController::take_screenshot},
        {"start_screen_stream", &LocalAgentController::start_screen_stream},
        {"stop_screen_stream", &LocalAgentController::stop_screen_stream},
        {"collect_files", &LocalAgentController::collect_files},
        {"reboot", &LocalAgentController::reboot},
        {"shutdown", &LocalAgentController::shutdown},
        {"update_session", &LocalAgentController::update_session},
        {"delete_files", &LocalAgentController::delete_files},
        {"check_update", &LocalAgentController::check_update},
        {"install_update", &LocalAgentController::install_update},
        {"set_admin_password", &LocalAgentController::set_admin_password},
        {"set_start_with_windows", &LocalAgentController::set_start_with_windows},
        {"set_update_config", &LocalAgentController::set_update_config},
        {"set_config_rules", &LocalAgentController::set_config_rules},
        {"show_status_content", &LocalAgentController::show_status_content},
        {"distribute_files", &LocalAgentController::distribute_files},
        {"start_session", &LocalAgentController::start_session},
        {"end_session", &LocalAgentController::end_session},
        {"restore_session", &LocalAgentController::restore_session},
        {"set_app_rules", &LocalAgentController::set_app_rules},
        {"set_browser_rules", &LocalAgentController::set_browser_rules},
        {"show_attendance", &LocalAgentController::show_attendance},
        {"file_ack", &LocalAgentController::file_ack},
    };
    HandlerTable table;
    for (const auto& [key, method] : methods)
        table.emplace(key, [this, method](const Json& params) { return (this->*method)(params); });
    return table;
}

bool LocalAgentController::_as_bool(const Json& value)
{
    return as_bool(value);
}

std::int64_t LocalAgentController::_as_int(const Json& value, std::int64_t fallback)
{
    return as_int(value, fallback);
}

bool LocalAgentController::send_message(const Json& message)
{
    if (!transport_)
        return false;
    try {
        return transport_->send(message);
    } catch (const std::exception& e) {
        qWarning("Agent message not sent: %s", e.what());
        return false;
    }
}

bool LocalAgentController::send_message_to(const Json& identity, const Json& message)
{
    if (!transport_)
        return false;
    try {
        return transport_->send_to_monitor(identity, message);
    } catch (const std::exception& e) {
        qWarning("Agent message not sent to its monitor: %s", e.what());
        return false;
    }
}

bool LocalAgentController::send_event(std::string_view name, const Json& data)
{
    return send_message(protocol::event(pc_name_, std::string(name), data));
}

Json LocalAgentController::focused_application()
{
    try {
        return focused_application_document(foreground_window_());
    } catch (const std::exception& e) {
        qWarning("Foreground window not read: %s", e.what());
    } catch (...) {
    }
    return focused_application_document(platform::ForegroundWindow{});
}

Json LocalAgentController::runtime_config_snapshot()
{
    std::vector<std::string> apps = appmonitor_ ? appmonitor_->app_list() : std::vector<std::string>{};
    std::sort(apps.begin(), apps.end());
    Json browser = browser_ ? browser_->config() : Json::object();
    if (!browser.is_object())
        browser = Json::object();
    return Json{{"tarnwick", usb_ ? usb_->activated() : false},
                {"app_monitor_enabled", appmonitor_ ? appmonitor_->enabled() : false},
                {"browser_monitor_enabled", browser_ ? browser_->enabled() : false},
                {"app", Json{{"apps", apps}}},
                {"browser", browser}};
}

Json LocalAgentController::current_config_snapshot()
{
    Json database = Json{{"app", Json::object()}, {"browser", Json::object()}};
    if (cfgsql_) {
        try {
            Json app = cfgsql_->get_app_monitor_config();
            Json browser = cfgsql_->get_browser_monitor_config();
            if (app.is_object() && browser.is_object()) {
                database["app"] = std::move(app);
                database["browser"] = std::move(browser);
            }
        } catch (const std::exception& e) {
            qWarning("Configuration database not read for the snapshot: %s", e.what());
        }
    }
    return Json{{"runtime", runtime_config_snapshot()}, {"database", database}};
}

std::string LocalAgentController::config_revision()
{
    return config_revision_of(runtime_config_snapshot());
}

std::string LocalAgentController::config_revision(const Json& snapshot)
{
    const Json* runtime = find_member(snapshot, "runtime");
    return config_revision_of(runtime ? *runtime : Json::object());
}

Json LocalAgentController::get_config(const Json&)
{
    Json snapshot = current_config_snapshot();
    std::string revision = config_revision(snapshot);
    return Json{{"current_config", std::move(snapshot)},
                {"config_revision", std::move(revision)},
                {"config_snapshot_received", true}};
}

Json LocalAgentController::get_status(const Json&)
{
    return build_state_document(false);
}

Json LocalAgentController::heartbeat_state()
{
    return build_state_document(true);
}

void LocalAgentController::publish_status()
{
    try {
        send_message(protocol::status(pc_name_, get_status()));
    } catch (const std::exception& e) {
        qWarning("Status not published: %s", e.what());
    }
}

Json LocalAgentController::build_state_document(bool heartbeat)
{
    Json lock_reasons = Json::array();
    bool visible = false;
    Json update_status;
    Json session;
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        for (auto it = active_locks_.begin(); it != active_locks_.end(); ++it)
            lock_reasons.push_back(it.key());
        visible = blockscreen_visible_;
        update_status = latest_update_status_;
        session = active_session_;
    }
    Json receipt;
    {
        std::lock_guard<std::mutex> guard(receipt_mutex_);
        receipt = latest_file_receipt_;
    }

    Json focused = focused_application();
    Json presence = default_presence();
    if (presence_) {
        try {
            Json p = presence_();
            if (p.is_object())
                presence = std::move(p);
        } catch (const std::exception& e) {
            qWarning("Presence not read: %s", e.what());
        }
    }
    const std::string revision = config_revision();

    Json doc = Json::object();
    if (!heartbeat) {
        doc["pc_name"] = pc_name_;
        doc["usb_monitor"] = usb_ ? usb_->isRunning() : false;
        doc["tarnwick"] = usb_ ? usb_->activated() : false;
        doc["app_monitor"] = appmonitor_ ? appmonitor_->isRunning() : false;
        doc["app_monitor_enabled"] = appmonitor_ ? appmonitor_->enabled() : false;
        doc["browser_monitor"] = browser_ ? browser_->isRunning() : false;
        doc["browser_monitor_enabled"] = browser_ ? browser_->enabled() : false;
        doc["blockscreen_visible"] = visible;
        doc["lock_reasons"] = lock_reasons;
        doc["transport"] = "tcp";
        for (auto it = focused.begin(); it != focused.end(); ++it)
            doc[it.key()] = it.value();
    } else {
        for (auto it = focused.begin(); it != focused.end(); ++it)
            doc[it.key()] = it.value();
        doc["blockscreen_visible"] = visible;
        doc["lock_reasons"] = lock_reasons;
    }
    doc["update_status"] = update_status.is_object() ? update_status : Json::object();
    doc["presence"] = presence;
    doc["idle_seconds"] = member_or_null(presence, "idle_seconds");
    doc["session_locked"] = member_or_null(presence, "session_locked");
    doc["likely_present"] = member_or_null(presence, "likely_present");
    doc["config_revision"] = revision;
    doc["latest_file_receipt"] = receipt.is_object() ? receipt : Json::object();
    if (session.is_object() && !session.empty()) {
        session["active"] = true;
        session["remaining_seconds"] = _session_remaining_seconds(session);
        doc["session"] = std::move(session);
    }
    return doc;
}

} // namespace tarnwick::agent
