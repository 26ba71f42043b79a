#include "agent/core/local_agent_controller.h"

#include <QDebug>
#include <algorithm>
#include <exception>

#include "agent/core/command_params.h"
#include "agent/core/config_revision.h"
#include "agent/core/focused_application.h"
#include "agent/core/log_category.h"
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
    : QObject(parent), usb_(c.usb), appmonitor_(c.appmonitor), browser_(c.browser), cfgsql_(c.cfgsql),
      presence_(c.presence ? std::move(c.presence) : [] { return get_presence_info(); }),
      foreground_window_(c.foreground_window ? std::move(c.foreground_window) : &platform::read_foreground_window),
      context_(std::move(pc_name), c.transport, std::move(c.clock), std::move(c.new_id)), files_(context_),
      locks_(context_, files_, c.usb, c.appmonitor, c.browser, c.blockscreen),
      pushes_(context_, c.appmonitor, c.browser, c.cfgsql),
      sessions_(context_, locks_, pushes_, files_, c.appmonitor, c.browser), updates_(context_, c.updater, c.cfgsql),
      collection_(context_, files_), deletion_(context_, c.cfgsql)
{
    qRegisterMetaType<tarnwick::Json>("tarnwick::Json");
    context_.on_publish_status = [this] { publish_status(); };
    context_.on_config_revision = [this] { return config_revision(); };
    ControllerContext::WindowRequests& windows = context_.windows;
    windows.lock = [this](const Json& entry) { emit lock_requested(entry); };
    windows.unlock = [this] { emit unlock_requested(); };
    windows.show_status = [this] { emit show_status_requested(); };
    windows.hide_status = [this] { emit hide_status_requested(); };
    windows.drop_point = [this](const Json& params) { emit drop_point_requested(params); };
    windows.status_content = [this](const Json& payload) { emit status_content_requested(payload); };
    windows.attendance = [this](const Json& prompt) { emit attendance_requested(prompt); };
    windows.session_status = [this](const Json& session) { emit session_status_requested(session); };

    session_timer_.setInterval(1000);
    connect(&session_timer_, &QTimer::timeout, this, &LocalAgentController::check_session_expiry);
    session_timer_.start();
}

LocalAgentController::~LocalAgentController()
{
    session_timer_.stop();
}

HandlerTable LocalAgentController::handler_table()
{
    HandlerTable table;
    table.emplace("get_status", [this](const Json& params) { return get_status(params); });
    table.emplace("get_config", [this](const Json& params) { return get_config(params); });
    locks_.add_handlers(table);
    sessions_.add_handlers(table);
    pushes_.add_handlers(table);
    updates_.add_handlers(table);
    files_.add_handlers(table);
    collection_.add_handlers(table);
    distribution_.add_handlers(table);
    deletion_.add_handlers(table);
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

Json LocalAgentController::focused_application()
{
    try {
        return focused_application_document(foreground_window_());
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Foreground window not read: %s", e.what());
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
            qCWarning(lc_agent_core, "Configuration database not read for the snapshot: %s", e.what());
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
        send_message(protocol::status(context_.pc_name(), get_status()));
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Status not published: %s", e.what());
    }
}

Json LocalAgentController::build_state_document(bool heartbeat)
{
    // Each family's state is copied under its own lock, one at a time.
    const Json lock_state = locks_.lock_state();
    const Json lock_reasons = lock_state.value("lock_reasons", Json::array());
    const bool visible = lock_state.value("blockscreen_visible", false);
    const Json update_status = updates_.latest_update_status();
    Json session = sessions_.active_session();
    const Json receipt = files_.latest_file_receipt();

    Json focused = focused_application();
    Json presence = default_presence();
    if (presence_) {
        try {
            Json p = presence_();
            if (p.is_object())
                presence = std::move(p);
        } catch (const std::exception& e) {
            qCWarning(lc_agent_core, "Presence not read: %s", e.what());
        }
    }
    const std::string revision = config_revision();

    Json doc = Json::object();
    if (!heartbeat) {
        doc["pc_name"] = context_.pc_name();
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
        session["remaining_seconds"] = sessions_.session_remaining_seconds(session);
        doc["session"] = std::move(session);
    }
    return doc;
}

} // namespace tarnwick::agent
