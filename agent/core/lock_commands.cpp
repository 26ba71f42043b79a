#include "agent/core/lock_commands.h"

#include <QDebug>
#include <QString>

#include <chrono>
#include <exception>

#include "agent/core/command_catalogue.h"
#include "agent/core/command_params.h"
#include "agent/core/log_category.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

constexpr const char* DEFAULT_LOCK_TITLE = "PC Access Locked";
constexpr const char* DEFAULT_LOCK_MESSAGE = "Your PC has been locked remotely.";
constexpr auto BLOCKED_APP_EXIT_WAIT = std::chrono::milliseconds(3000);

// Lower case as the application worker writes its reports, non-ASCII letters included.
std::string lower_process_name(const std::string& name)
{
    return QString::fromStdString(name).toLower().toStdString();
}

std::string lock_source_of(const Json& params)
{
    const Json* v = find_member(params, "lock_source");
    if (!v || v->is_null())
        return {};
    return lower_ascii(trimmed(protocol::as_text(*v)));
}

bool is_lock_source(const std::string& source)
{
    return source == LOCK_SOURCE_USB || source == LOCK_SOURCE_MANUAL || source == LOCK_SOURCE_POLICY ||
           source == LOCK_SOURCE_SESSION;
}

Json object_params(const Json& params)
{
    return params.is_object() ? params : Json::object();
}

// The drive a USB report names ("drive", else "data"), else "USB device".
std::string usb_drive_name(const Json& report)
{
    for (const char* key : {"drive", "data"}) {
        const Json* v = find_member(report, key);
        if (v && !v->is_null() && !protocol::as_text(*v).empty())
            return protocol::as_text(*v);
    }
    return "USB device";
}

template <class Hook, class... Args> void request(const Hook& hook, const Args&... args)
{
    if (hook)
        hook(args...);
}

} // namespace

LockCommands::LockCommands(ControllerContext& context, FileStreamCommands& files, UsbWorkerInterface* usb,
                           AppWorkerInterface* appmonitor, BrowserWorkerInterface* browser,
                           LockScreenInterface* blockscreen)
    : context_(context), files_(files), usb_(usb), appmonitor_(appmonitor), browser_(browser), blockscreen_(blockscreen)
{
}

void LockCommands::add_handlers(HandlerTable& table)
{
    using Method = Json (LockCommands::*)(const Json&);
    const std::pair<const char*, Method> methods[] = {
        {"lock_screen", &LockCommands::lock_screen},
        {"unlock_screen", &LockCommands::unlock_screen},
        {"show_status", &LockCommands::show_status},
        {"hide_status", &LockCommands::hide_status},
        {"start", &LockCommands::start_all},
        {"stop", &LockCommands::stop_all},
        {"set_tarnwick", &LockCommands::set_tarnwick},
        {"show_status_content", &LockCommands::show_status_content},
        {"show_attendance", &LockCommands::show_attendance},
    };
    for (const auto& [key, method] : methods)
        table.emplace(key, [this, method](const Json& params) { return (this->*method)(params); });
}

// ---- Lock-source stack.

Json LockCommands::lock_state_locked() const
{
    Json reasons = Json::array();
    for (auto it = active_locks_.begin(); it != active_locks_.end(); ++it)
        reasons.push_back(it.key());
    return Json{{"blockscreen_visible", blockscreen_visible_}, {"lock_reasons", std::move(reasons)}};
}

Json LockCommands::lock_state() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return lock_state_locked();
}

void LockCommands::hold_entry(const std::string& source, const Json& entry)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    active_locks_.erase(source);
    active_locks_[source] = entry;
    blockscreen_visible_ = true;
}

Json LockCommands::lock_screen(const Json& raw)
{
    const Json params = object_params(raw);
    std::string source = lock_source_of(params);
    if (!is_lock_source(source))
        source = std::string(LOCK_SOURCE_MANUAL);

    Json password = nullptr;
    if (has_value(params, "password")) {
        std::string text = protocol::as_text(*find_member(params, "password"));
        // An empty password is no password: the configured one applies.
        if (!text.empty())
            password = std::move(text);
    }
    Json reason = nullptr;
    if (has_value(params, "reason"))
        reason = protocol::as_text(*find_member(params, "reason"));

    Json entry{{"lock_source", source},
               {"title", text_param(params, "title", DEFAULT_LOCK_TITLE)},
               {"message", text_param(params, "message", DEFAULT_LOCK_MESSAGE)},
               {"reason", std::move(reason)},
               {"password_required", lenient_flag(params, "password_required", false)},
               {"password", std::move(password)},
               {"countdown", lenient_number(params, "countdown", 3)}};

    Json result;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        active_locks_.erase(source);
        active_locks_[source] = entry;
        blockscreen_visible_ = true;
        request(context_.windows.lock, entry);
        result = lock_state_locked();
    }
    context_.publish_status();
    return result;
}

Json LockCommands::unlock_screen(const Json& raw)
{
    const std::string source = lock_source_of(object_params(raw));
    Json result;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (source.empty())
            active_locks_ = Json::object();
        else
            active_locks_.erase(source);
        blockscreen_visible_ = !active_locks_.empty();
        if (blockscreen_visible_)
            request(context_.windows.lock, active_locks_.back());
        else
            request(context_.windows.unlock);
        result = lock_state_locked();
    }
    context_.publish_status();
    return result;
}

// ---- Status window and worker switches.

Json LockCommands::show_status(const Json&)
{
    request(context_.windows.show_status);
    return Json{{"shown", true}};
}

Json LockCommands::hide_status(const Json&)
{
    request(context_.windows.hide_status);
    return Json{{"shown", false}};
}

Json LockCommands::start_all(const Json&)
{
    if (usb_)
        usb_->on();
    if (appmonitor_)
        appmonitor_->on();
    if (browser_)
        browser_->on();
    request(context_.windows.show_status);
    return Json{{"tarnwick", true}, {"app_monitor", true}, {"browser_monitor", true}};
}

Json LockCommands::stop_all(const Json& raw)
{
    const Json params = object_params(raw);
    try {
        files_.stop_screen_stream();
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Screen stream not stopped: %s", e.what());
    }
    if (usb_)
        usb_->off();
    if (appmonitor_)
        appmonitor_->off();
    if (browser_)
        browser_->off();
    Json unlock = Json::object();
    if (const Json* source = find_member(params, "lock_source"))
        unlock["lock_source"] = *source;
    unlock_screen(unlock);
    request(context_.windows.hide_status);
    return Json{{"tarnwick", false}, {"app_monitor", false}, {"browser_monitor", false}};
}

Json LockCommands::set_tarnwick(const Json& raw)
{
    const Json params = object_params(raw);
    const bool enabled = lenient_flag(params, "enabled", true);
    if (enabled) {
        if (usb_)
            usb_->on();
        if (lenient_flag(params, "show_status", true))
            request(context_.windows.show_status);
    } else if (usb_) {
        usb_->off();
    }
    return Json{{"tarnwick", enabled}};
}

Json LockCommands::show_status_content(const Json& raw)
{
    const Json payload = object_params(raw);
    request(context_.windows.show_status);
    request(context_.windows.status_content, payload);
    const Json* mode = find_member(payload, "mode");
    return Json{{"shown", true}, {"mode", mode ? *mode : Json("summary")}};
}

Json LockCommands::show_attendance(const Json& raw)
{
    request(context_.windows.attendance, object_params(raw));
    return Json{{"attendance_visible", true}};
}

// ---- Worker and window reports.

void LockCommands::usb_inserted(const Json& report)
{
    try {
        const std::string drive = usb_drive_name(report);
        context_.send_event(EVENT_USB_INSERTED, Json{{"drive", drive}});
        // The USB lock is unlocked with the configured password only, never an earlier lock's.
        Json password = nullptr;
        if (blockscreen_)
            password = blockscreen_->password();
        const bool required = password.is_string() && !password.get_ref<const std::string&>().empty();
        lock_screen(Json{{"lock_source", LOCK_SOURCE_USB},
                         {"title", DEFAULT_LOCK_TITLE},
                         {"message", "USB device detected. Remove USB or enter password to continue."},
                         {"reason", "Remove " + drive + " to unlock this PC."},
                         {"password_required", required},
                         {"password", password},
                         {"countdown", 0}});
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "USB insertion not handled: %s", e.what());
    }
}

void LockCommands::usb_removed(const Json& report)
{
    try {
        const std::string drive = usb_drive_name(report);
        context_.send_event(EVENT_USB_REMOVED, Json{{"drive", drive}});
        unlock_screen(Json{{"lock_source", LOCK_SOURCE_USB}});
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "USB removal not handled: %s", e.what());
    }
}

void LockCommands::blockscreen_unlocked(const Json& report)
{
    try {
        std::string source = lock_source_of(report);
        if (source.empty())
            source = std::string(LOCK_SOURCE_MANUAL);
        unlock_screen(Json{{"lock_source", source}});
        Json data = report.is_object() ? report : Json::object();
        data.erase("password");
        context_.send_event(EVENT_BLOCKSCREEN_UNLOCKED, data);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Lock screen unlock not handled: %s", e.what());
    }
}

void LockCommands::blocked_app_started(const Json& report)
{
    try {
        const Json* reported_pid = find_member(report, "pid");
        const Json pid_value = reported_pid ? *reported_pid : Json(nullptr);
        std::string name = protocol::string_or(report, "name");
        const auto pid = to_whole_number(pid_value);
        platform::ProcessControl* processes = context_.policy().processes;
        if (pid && *pid > 0 && processes && *pid != processes->self()) {
            if (auto actual = processes->name(*pid)) {
                const std::string actual_lower = lower_process_name(*actual);
                // The id may have been reused since the worker saw it: only a process of the
                // reported name is killed.
                if (!name.empty() && actual_lower == lower_process_name(name)) {
                    name = actual_lower;
                    if (processes->kill(*pid) && !processes->wait_for_exit(*pid, BLOCKED_APP_EXIT_WAIT))
                        qCWarning(lc_agent_core, "Blocked application %lld outlived its kill",
                                  static_cast<long long>(*pid));
                } else {
                    qCWarning(lc_agent_core, "Blocked application %lld is no longer %s; left running",
                              static_cast<long long>(*pid), name.c_str());
                }
            }
        }
        context_.send_event(EVENT_BLOCKED_APP, Json{{"name", name}, {"pid", pid_value}});
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Blocked application not handled: %s", e.what());
    }
}

void LockCommands::run_tab_action(const char* action, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Blocked tab action %s failed: %s", action, e.what());
    } catch (...) {
        qCWarning(lc_agent_core, "Blocked tab action %s failed", action);
    }
}

void LockCommands::tab_blocked(const Json& report)
{
    try {
        const Json* data = find_member(report, "data");
        const std::string title = data ? protocol::as_text(*data) : std::string("Unknown Site");
        Json actions = Json::array();
        if (const Json* given = find_member(report, "actions")) {
            if (given->is_array())
                actions = *given;
            else if (given->is_string() && !given->get_ref<const std::string&>().empty())
                actions.push_back(*given);
        }
        if (actions.empty())
            actions = Json::array({"close_tab", "lock_screen"});
        context_.send_event(EVENT_BLOCKED_TAB, Json{{"title", title}, {"actions", actions}});

        auto wants = [&actions](const char* action) {
            for (const auto& a : actions)
                if (a.is_string() && lower_ascii(trimmed(a.get_ref<const std::string&>())) == action)
                    return true;
            return false;
        };
        const std::string restricted = "Access to " + title + " is restricted.";
        if (wants("close_tab"))
            run_tab_action("close_tab", [this] {
                if (context_.policy().close_tab_keystroke)
                    context_.policy().close_tab_keystroke();
            });
        if (wants("screenshot"))
            run_tab_action("screenshot", [this] { files_.take_screenshot(); });
        if (wants("show_message"))
            run_tab_action("show_message", [this, &restricted] {
                show_status_content(Json{{"mode", "message"},
                                         {"title", "Blocked Website"},
                                         {"message", restricted},
                                         {"level", "warning"},
                                         {"duration_seconds", 10}});
            });
        if (wants("lock_screen"))
            run_tab_action("lock_screen", [this, &restricted] {
                lock_screen(Json{{"lock_source", LOCK_SOURCE_POLICY},
                                 {"title", "Blocked Website"},
                                 {"message", restricted},
                                 {"countdown", 5}});
            });
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Blocked tab not handled: %s", e.what());
    }
}

void LockCommands::attendance_captured(const Json& report)
{
    try {
        context_.send_event(EVENT_ATTENDANCE, report.is_null() ? Json::object() : report);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Attendance event not sent: %s", e.what());
    }
}

void LockCommands::publish_json_event(const std::string& name, const Json& data)
{
    try {
        // A deep copy through JSON text: data that JSON cannot hold fails here and sends nothing.
        const Json copy = protocol::parse_json_text(protocol::to_wire_text(data));
        context_.send_event(name, copy);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Event %s not sent: %s", name.c_str(), e.what());
    }
}

} // namespace tarnwick::agent
