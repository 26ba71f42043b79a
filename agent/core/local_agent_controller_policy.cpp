// Lock sources, status window requests, worker switches, sessions, rule pushes, updates, admin
// password, start with Windows and power.

#include "agent/core/local_agent_controller.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "agent/core/agent_utils.h"
#include "agent/core/command_catalogue.h"
#include "agent/core/command_params.h"
#include "platform/crypto.h"
#include "platform/keystroke.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

constexpr const char* DEFAULT_LOCK_TITLE = "PC Access Locked";
constexpr const char* DEFAULT_LOCK_MESSAGE = "Your PC has been locked remotely.";
constexpr const char* REVISION_CHANGED = "Config revision changed; request current config before pushing.";
constexpr const char* NO_DATABASE = "Agent config database is not available";
constexpr const char* NO_UPDATER = "Updater is not configured";
constexpr std::size_t MAX_SUBMISSION_FILES = 500;
constexpr auto BLOCKED_APP_EXIT_WAIT = std::chrono::milliseconds(3000);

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

// The session as the agent keeps and reports it. The monitor's session lock settings may carry
// the lock password, which must never reach a state document, result or event; the agent never
// uses it (the session lock comes as a lock_screen command of its own).
Json without_lock_password(Json session)
{
    auto it = session.find("lockscreen");
    if (it != session.end() && it->is_object())
        it->erase("password");
    return session;
}

// Seconds since the epoch of an ISO 8601 date and time; a trailing "Z" or an offset fixes the
// zone, without one the local clock's zone applies.
std::optional<double> parse_iso_datetime(const std::string& raw)
{
    std::string text = trimmed(raw);
    if (text.size() < 10)
        return std::nullopt;
    if (text.size() > 10 && text[10] == ' ')
        text[10] = 'T';
    // Qt reads at most milliseconds; finer fractions are cut.
    const auto dot = text.find('.', 10);
    if (dot != std::string::npos) {
        auto end = dot + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end - dot - 1 > 3)
            text.erase(dot + 4, end - dot - 4);
    }
    const QDateTime when = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return static_cast<double>(when.toMSecsSinceEpoch()) / 1000.0;
}

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_of_utf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::size_t entry_count(const Json& value)
{
    return value.is_array() ? value.size() : 0;
}

// The given application rules as a list of texts for the database.
Json app_rules_as_list(const Json& apps)
{
    if (apps.is_array())
        return apps;
    Json out = Json::array();
    if (apps.is_string()) {
        out.push_back(apps);
    } else if (apps.is_object()) {
        for (auto it = apps.begin(); it != apps.end(); ++it)
            if (as_bool(it.value()))
                out.push_back(it.key());
    }
    return out;
}

// Whole https address with a host.
bool is_https_address(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

std::string random_hex_bytes(int count)
{
    const std::string bytes = platform::random_bytes(static_cast<std::size_t>(count));
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// Extensions as collection reads them: split at commas, trimmed, lower-cased, with a leading dot.
std::vector<std::string> normalized_extensions(const Json& value)
{
    std::vector<std::string> raw;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::size_t start = 0;
        while (start <= text.size()) {
            auto comma = text.find(',', start);
            if (comma == std::string::npos)
                comma = text.size();
            raw.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
    } else if (value.is_array()) {
        for (const auto& v : value)
            if (!v.is_null())
                raw.push_back(protocol::as_text(v));
    }
    std::vector<std::string> out;
    for (auto& e : raw) {
        std::string ext = lower_ascii(trimmed(e));
        if (ext.empty() || ext == ".")
            continue;
        if (ext.front() != '.')
            ext.insert(ext.begin(), '.');
        if (std::find(out.begin(), out.end(), ext) == out.end())
            out.push_back(ext);
    }
    return out;
}

bool extension_matches(const std::filesystem::path& file, const std::vector<std::string>& extensions)
{
    if (extensions.empty())
        return true;
    const std::string ext = lower_ascii(file.extension().string());
    return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Matching files below `folder`, depth first in name order, until `out` holds `limit`. Links to
// folders are not followed, so a loop of links ends.
void gather_folder(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                   std::vector<std::filesystem::path>& out, std::size_t limit)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (out.size() >= limit)
            return;
        std::error_code st;
        const auto link = fs::symlink_status(entry, st);
        if (st)
            continue;
        if (fs::is_directory(link)) {
            gather_folder(entry, extensions, out, limit);
        } else if (fs::is_regular_file(entry, st) && extension_matches(entry, extensions)) {
            out.push_back(entry);
        }
    }
}

std::string mime_type_for(const std::filesystem::path& file)
{
    static const std::pair<const char*, const char*> table[] = {
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".md", "text/markdown"},
        {".py", "text/x-python"},
        {".c", "text/x-c"},
        {".cpp", "text/x-c++"},
        {".h", "text/x-c"},
        {".java", "text/x-java"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".7z", "application/x-7z-compressed"},
        {".rar", "application/vnd.rar"},
        {".gz", "application/gzip"},
        {".tar", "application/x-tar"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".odt", "application/vnd.oasis.opendocument.text"},
        {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {".odp", "application/vnd.oasis.opendocument.presentation"},
        {".rtf", "application/rtf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},
        {".avi", "video/x-msvideo"},
    };
    const std::string ext = lower_ascii(file.extension().string());
    for (const auto& [e, mime] : table)
        if (ext == e)
            return mime;
    return std::string(MIME_OCTET_STREAM);
}

} // namespace

// ---- Services.

PolicyServices LocalAgentController::default_policy_services()
{
    PolicyServices s;
    s.processes = &platform::system_process_control();
    s.close_tab_keystroke = &platform::send_close_tab_keystroke;
    s.launch_power_command = &platform::start_power_command;
    s.random_hex = &random_hex_bytes;
    s.hash_password = [](const std::string& password) { return hash_password(password); };
    s.set_start_with_windows = [](bool enabled, const std::string& name) {
        return agent::set_start_with_windows(enabled, name);
    };
    return s;
}

void LocalAgentController::set_policy_services(PolicyServices services)
{
    PolicyServices defaults = default_policy_services();
    if (!services.processes)
        services.processes = defaults.processes;
    if (!services.close_tab_keystroke)
        services.close_tab_keystroke = defaults.close_tab_keystroke;
    if (!services.launch_power_command)
        services.launch_power_command = defaults.launch_power_command;
    if (!services.random_hex)
        services.random_hex = defaults.random_hex;
    if (!services.hash_password)
        services.hash_password = defaults.hash_password;
    if (!services.set_start_with_windows)
        services.set_start_with_windows = defaults.set_start_with_windows;
    policy_ = std::move(services);
}

// ---- Lock-source stack.

Json LocalAgentController::lock_state_locked() const
{
    Json reasons = Json::array();
    for (auto it = active_locks_.begin(); it != active_locks_.end(); ++it)
        reasons.push_back(it.key());
    return Json{{"blockscreen_visible", blockscreen_visible_}, {"lock_reasons", std::move(reasons)}};
}

Json LocalAgentController::lock_screen(const Json& raw)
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
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        active_locks_.erase(source);
        active_locks_[source] = entry;
        blockscreen_visible_ = true;
        emit lock_requested(entry);
        result = lock_state_locked();
    }
    publish_status();
    return result;
}

Json LocalAgentController::unlock_screen(const Json& raw)
{
    const std::string source = lock_source_of(object_params(raw));
    Json result;
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        if (source.empty())
            active_locks_ = Json::object();
        else
            active_locks_.erase(source);
        blockscreen_visible_ = !active_locks_.empty();
        if (blockscreen_visible_)
            emit lock_requested(active_locks_.back());
        else
            emit unlock_requested();
        result = lock_state_locked();
    }
    publish_status();
    return result;
}

// ---- Status window and worker switches.

Json LocalAgentController::show_status(const Json&)
{
    emit show_status_requested();
    return Json{{"shown", true}};
}

Json LocalAgentController::hide_status(const Json&)
{
    emit hide_status_requested();
    return Json{{"shown", false}};
}

Json LocalAgentController::start_all(const Json&)
{
    if (usb_)
        usb_->on();
    if (appmonitor_)
        appmonitor_->on();
    if (browser_)
        browser_->on();
    emit show_status_requested();
    return Json{{"tarnwick", true}, {"app_monitor", true}, {"browser_monitor", true}};
}

Json LocalAgentController::stop_all(const Json& raw)
{
    const Json params = object_params(raw);
    try {
        stop_screen_stream();
    } catch (const std::exception& e) {
        qWarning("Screen stream not stopped: %s", e.what());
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
    emit hide_status_requested();
    return Json{{"tarnwick", false}, {"app_monitor", false}, {"browser_monitor", false}};
}

Json LocalAgentController::set_tarnwick(const Json& raw)
{
    const Json params = object_params(raw);
    const bool enabled = lenient_flag(params, "enabled", true);
    if (enabled) {
        if (usb_)
            usb_->on();
        if (lenient_flag(params, "show_status", true))
            emit show_status_requested();
    } else if (usb_) {
        usb_->off();
    }
    return Json{{"tarnwick", enabled}};
}

Json LocalAgentController::show_status_content(const Json& raw)
{
    const Json payload = object_params(raw);
    emit show_status_requested();
    emit status_content_requested(payload);
    const Json* mode = find_member(payload, "mode");
    return Json{{"shown", true}, {"mode", mode ? *mode : Json("summary")}};
}

Json LocalAgentController::show_attendance(const Json& raw)
{
    emit attendance_requested(object_params(raw));
    return Json{{"attendance_visible", true}};
}

// ---- Worker and window reports.

namespace {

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

} // namespace

void LocalAgentController::usb_inserted(const tarnwick::Json& report)
{
    try {
        const std::string drive = usb_drive_name(report);
        send_event(EVENT_USB_INSERTED, Json{{"drive", drive}});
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
        qWarning("USB insertion not handled: %s", e.what());
    }
}

void LocalAgentController::usb_removed(const tarnwick::Json& report)
{
    try {
        const std::string drive = usb_drive_name(report);
        send_event(EVENT_USB_REMOVED, Json{{"drive", drive}});
        unlock_screen(Json{{"lock_source", LOCK_SOURCE_USB}});
    } catch (const std::exception& e) {
        qWarning("USB removal not handled: %s", e.what());
    }
}

void LocalAgentController::blockscreen_unlocked(const tarnwick::Json& report)
{
    try {
        std::string source = lock_source_of(report);
        if (source.empty())
            source = std::string(LOCK_SOURCE_MANUAL);
        unlock_screen(Json{{"lock_source", source}});
        Json data = report.is_object() ? report : Json::object();
        data.erase("password");
        send_event(EVENT_BLOCKSCREEN_UNLOCKED, data);
    } catch (const std::exception& e) {
        qWarning("Lock screen unlock not handled: %s", e.what());
    }
}

void LocalAgentController::blocked_app_started(const tarnwick::Json& report)
{
    try {
        const Json* reported_pid = find_member(report, "pid");
        const Json pid_value = reported_pid ? *reported_pid : Json(nullptr);
        std::string name = protocol::string_or(report, "name");
        const auto pid = to_whole_number(pid_value);
        platform::ProcessControl* processes = policy_.processes;
        if (pid && *pid > 0 && processes && *pid != processes->self()) {
            if (auto actual = processes->name(*pid)) {
                const std::string actual_lower = lower_ascii(*actual);
                // The id may have been reused since the worker saw it: only a process of the
                // reported name is killed.
                if (!name.empty() && actual_lower == lower_ascii(name)) {
                    name = actual_lower;
                    if (processes->kill(*pid) && !processes->wait_for_exit(*pid, BLOCKED_APP_EXIT_WAIT))
                        qWarning("Blocked application %lld outlived its kill", static_cast<long long>(*pid));
                } else {
                    qWarning("Blocked application %lld is no longer %s; left running", static_cast<long long>(*pid),
                             name.c_str());
                }
            }
        }
        send_event(EVENT_BLOCKED_APP, Json{{"name", name}, {"pid", pid_value}});
    } catch (const std::exception& e) {
        qWarning("Blocked application not handled: %s", e.what());
    }
}

void LocalAgentController::run_tab_action(const char* action, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        qWarning("Blocked tab action %s failed: %s", action, e.what());
    } catch (...) {
        qWarning("Blocked tab action %s failed", action);
    }
}

void LocalAgentController::tab_blocked(const tarnwick::Json& report)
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
        send_event(EVENT_BLOCKED_TAB, Json{{"title", title}, {"actions", actions}});

        auto wants = [&actions](const char* action) {
            for (const auto& a : actions)
                if (a.is_string() && lower_ascii(trimmed(a.get_ref<const std::string&>())) == action)
                    return true;
            return false;
        };
        const std::string restricted = "Access to " + title + " is restricted.";
        if (wants("close_tab"))
            run_tab_action("close_tab", [this] {
                if (policy_.close_tab_keystroke)
                    policy_.close_tab_keystroke();
            });
        if (wants("screenshot"))
            run_tab_action("screenshot", [this] { take_screenshot(); });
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
        qWarning("Blocked tab not handled: %s", e.what());
    }
}

void LocalAgentController::attendance_captured(const tarnwick::Json& report)
{
    try {
        send_event(EVENT_ATTENDANCE, report.is_null() ? Json::object() : report);
    } catch (const std::exception& e) {
        qWarning("Attendance event not sent: %s", e.what());
    }
}

void LocalAgentController::publish_json_event(const QString& name, const tarnwick::Json& data)
{
    try {
        // A deep copy through JSON text: data that JSON cannot hold fails here and sends nothing.
        const Json copy = protocol::parse_json_text(protocol::to_wire_text(data));
        send_event(name.toStdString(), copy);
    } catch (const std::exception& e) {
        qWarning("Event %s not sent: %s", qUtf8Printable(name), e.what());
    }
}

// ---- Sessions.

std::int64_t LocalAgentController::_session_remaining_seconds(const Json& session)
{
    if (auto ends = protocol::get_string(session, "ends_at")) {
        if (auto end = parse_iso_datetime(*ends)) {
            const double left = *end - clock_->wall_seconds();
            if (!(left > 0))
                return 0;
            return left >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(left);
        }
    }
    // Negative or unreadable durations count as over, so such a session ends at the next test.
    const std::int64_t duration = lenient_number(session, "duration_seconds", 0);
    return duration > 0 ? duration : 0;
}

Json LocalAgentController::start_session(const Json& raw)
{
    if (!raw.is_object())
        throw CommandError("session document must be an object");
    Json params = without_lock_password(raw);
    const Json configs = protocol::object_or_empty(params, "configs");

    if (find_member(configs, "app") || find_member(configs, "browser")) {
        const Json* app = find_member(configs, "app");
        const Json* browser = find_member(configs, "browser");
        set_config_rules(Json{{"app", app ? *app : Json::object()},
                              {"browser", browser ? *browser : Json::object()},
                              {"skip_revision_check", true}});
    }

    Json tarnwick_enabled = true;
    if (const Json* section = find_member(configs, "tarnwick"); section && section->is_object())
        if (const Json* enabled = find_member(*section, "enabled"))
            tarnwick_enabled = *enabled;
    set_tarnwick(Json{{"enabled", tarnwick_enabled}, {"show_status", false}});

    if (lenient_flag(params, "start_monitors", true)) {
        if (appmonitor_)
            appmonitor_->on();
        if (browser_)
            browser_->on();
    }

    const bool show = lenient_flag(params, "show_status", true);
    Json session = params;
    session["active"] = true;
    session["remaining_seconds"] = _session_remaining_seconds(session);
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        active_session_ = session;
        if (show)
            emit show_status_requested();
        emit session_status_requested(session);
    }
    send_event(EVENT_SESSION_STARTED, Json{{"session", session}});
    publish_status();
    return Json{{"session", session}};
}

Json LocalAgentController::restore_session(const Json& raw)
{
    const Json params = object_params(raw);
    if (!lenient_flag(params, "active", false)) {
        {
            std::lock_guard<std::recursive_mutex> guard(state_mutex_);
            active_session_ = Json::object();
        }
        unlock_screen(Json{{"lock_source", LOCK_SOURCE_SESSION}});
        {
            std::lock_guard<std::recursive_mutex> guard(state_mutex_);
            emit session_status_requested(Json::object());
        }
        return Json{{"session", Json{{"active", false}}}};
    }
    Json reply = params;
    reply["show_status"] = true;
    Json result = start_session(reply);
    send_event(EVENT_SESSION_RESTORED, Json{{"session", protocol::object_or_empty(result, "session")}});
    return result;
}

Json LocalAgentController::update_session(const Json& raw)
{
    const Json params = object_params(raw);
    Json session;
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        if (active_session_.empty())
            throw CommandError("No active session to update");
        if (const Json* id = find_member(params, "session_id"); id && protocol::truthy(*id)) {
            const Json* current = find_member(active_session_, "session_id");
            if (!current || protocol::as_text(*current) != protocol::as_text(*id))
                throw CommandError("Session ID does not match the active session");
        }
        for (const char* key : {"ends_at", "duration_seconds"})
            if (const Json* v = find_member(params, key))
                active_session_[key] = *v;
        active_session_["remaining_seconds"] = _session_remaining_seconds(active_session_);
        session = active_session_;
        emit session_status_requested(session);
    }
    send_event(EVENT_SESSION_UPDATED, Json{{"session", session}});
    publish_status();
    return Json{{"session", session}};
}

Json LocalAgentController::end_session(const Json&)
{
    Json ended;
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        ended = active_session_;
        active_session_ = Json::object();
    }
    stop_all(Json{{"lock_source", LOCK_SOURCE_SESSION}});
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        emit session_status_requested(Json::object());
    }
    send_event(EVENT_SESSION_ENDED, Json{{"session", ended}});
    publish_status();
    return Json{{"session", Json{{"active", false}}}};
}

void LocalAgentController::check_session_expiry()
{
    try {
        bool expired = false;
        {
            std::lock_guard<std::recursive_mutex> guard(state_mutex_);
            const auto active = protocol::get_bool(active_session_, "active");
            expired = !active_session_.empty() && active && *active && _session_remaining_seconds(active_session_) == 0;
        }
        if (expired)
            end_session();
    } catch (const std::exception& e) {
        qWarning("Session expiry not handled: %s", e.what());
    }
}

Json LocalAgentController::submit_session(const Json& raw)
{
    namespace fs = std::filesystem;
    Json record = object_params(raw);
    std::vector<std::string> paths;
    if (const Json* given = find_member(record, "paths")) {
        auto add = [&paths](const Json& v) {
            if (v.is_string() && !trimmed(v.get_ref<const std::string&>()).empty())
                paths.push_back(v.get<std::string>());
        };
        if (given->is_array())
            for (const auto& v : *given)
                add(v);
        else
            add(*given);
    }
    record.erase("paths");
    const Json* ext_value = find_member(record, "extensions");
    const std::vector<std::string> extensions = normalized_extensions(ext_value ? *ext_value : Json(nullptr));

    const std::string submission_id = std::string(FILE_ID_PREFIX_SUBMISSION) + "-" + policy_.random_hex(6);

    std::vector<fs::path> files;
    for (const auto& p : paths) {
        if (files.size() >= MAX_SUBMISSION_FILES)
            break;
        const fs::path path = path_of_utf8(p);
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status))
            continue;
        if (fs::is_directory(status))
            gather_folder(path, extensions, files, MAX_SUBMISSION_FILES);
        else if (fs::is_regular_file(status) && extension_matches(path, extensions))
            files.push_back(path);
    }

    if (files.empty())
        return Json{{"submitted", false},
                    {"submission_id", submission_id},
                    {"files_sent", 0},
                    {"skipped", paths.size()},
                    {"message", "No matching files were submitted"}};

    struct Planned {
        std::string id, name, path;
        std::uintmax_t size;
    };
    std::vector<Planned> planned;
    Json entries = Json::array();
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = fs::file_size(f, ec);
        Planned p{submission_file_id(submission_id, policy_.random_hex(4)), utf8_of(f.filename()), utf8_of(f),
                  ec ? 0 : size};
        entries.push_back(Json{{"file_id", p.id}, {"filename", p.name}, {"size", p.size}});
        planned.push_back(std::move(p));
    }
    record["submission_id"] = submission_id;
    record["pc_name"] = pc_name_;
    record["file_count"] = planned.size();
    record["files"] = entries;
    record["timestamp"] =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(clock_->wall_seconds() * 1000.0)))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toStdString();
    send_event(EVENT_SESSION_SUBMISSION, record);

    std::size_t sent = 0, skipped = 0;
    for (const auto& p : planned) {
        try {
            const std::string mime = mime_type_for(path_of_utf8(p.name));
            if (policy_.send_submission_file)
                policy_.send_submission_file(p.id, p.name, p.path, mime);
            else
                _send_path_as_file(p.id, std::string(KIND_SESSION_SUBMISSION), p.name, p.path, mime);
            ++sent;
        } catch (const std::exception& e) {
            ++skipped;
            qWarning("Submitted file %s not sent: %s", p.name.c_str(), e.what());
        }
    }
    Json result{{"submitted", sent > 0}, {"submission_id", submission_id}, {"files_sent", sent}, {"skipped", skipped}};
    if (sent == 0)
        result["message"] = "No submitted file could be sent";
    return result;
}

Json LocalAgentController::active_session() const
{
    std::lock_guard<std::recursive_mutex> guard(state_mutex_);
    return active_session_;
}

// ---- Rule pushes.

void LocalAgentController::check_config_revision(const Json& params)
{
    const Json* expected = find_member(params, "expected_config_revision");
    if (!expected || !protocol::truthy(*expected))
        return;
    if (protocol::as_text(*expected) != config_revision())
        throw CommandError(REVISION_CHANGED);
}

Json LocalAgentController::set_config_rules(const Json& raw)
{
    const Json params = object_params(raw);
    if (!plain_flag(params, "skip_revision_check"))
        check_config_revision(params);

    auto section = [&params](const char* key) {
        const Json* v = find_member(params, key);
        Json s = v && v->is_object() ? *v : Json::object();
        s["skip_revision_check"] = true;
        return s;
    };
    Json app = Json::object();
    Json browser = Json::object();
    if (find_member(params, "app"))
        app = set_app_rules(section("app"));
    if (find_member(params, "browser"))
        browser = set_browser_rules(section("browser"));
    return Json{{"updated", true}, {"app", app}, {"browser", browser}, {"config_revision", config_revision()}};
}

Json LocalAgentController::set_app_rules(const Json& raw)
{
    const Json params = object_params(raw);
    if (!plain_flag(params, "skip_revision_check"))
        check_config_revision(params);

    const Json* given = find_member(params, "apps");
    const Json apps = given ? *given : Json::array();
    if (appmonitor_)
        appmonitor_->set_block_list(apps);

    bool persisted = false;
    if (plain_flag(params, "persist") && cfgsql_) {
        try {
            persisted = cfgsql_->try_replace_app_rules(app_rules_as_list(apps));
        } catch (const std::exception& e) {
            qWarning("Application rules not stored: %s", e.what());
        }
    }
    const std::size_t count = apps.is_array() || apps.is_object() ? apps.size() : (apps.is_string() ? 1 : 0);
    return Json{{"updated", true}, {"apps", count}, {"persisted", persisted}, {"config_revision", config_revision()}};
}

Json LocalAgentController::set_browser_rules(const Json& raw)
{
    const Json params = object_params(raw);
    if (!plain_flag(params, "skip_revision_check"))
        check_config_revision(params);

    Json rules = params;
    rules.erase("expected_config_revision");
    rules.erase("skip_revision_check");
    if (browser_)
        browser_->update_config(rules);

    bool persisted = false;
    if (plain_flag(params, "persist") && cfgsql_) {
        auto given = [&rules](const char* key) {
            const Json* v = find_member(rules, key);
            return v ? *v : Json(nullptr);
        };
        const Json mode = given("mode");
        try {
            persisted = cfgsql_->try_replace_browser_rules(protocol::truthy(mode) ? mode : Json(nullptr),
                                                           given("whitelisted_tabs"), given("blacklisted_tabs"),
                                                           given("commonbrowser_tabs"), given("browser_list"));
        } catch (const std::exception& e) {
            qWarning("Browser rules not stored: %s", e.what());
        }
    }
    const Json* white = find_member(rules, "whitelisted_tabs");
    const Json* black = find_member(rules, "blacklisted_tabs");
    const Json* action = find_member(rules, "action_blocked_tabs");
    std::size_t count = white && entry_count(*white) > 0 ? entry_count(*white) : (black ? entry_count(*black) : 0);
    count += action ? entry_count(*action) : 0;
    return Json{{"updated", true}, {"rules", count}, {"persisted", persisted}, {"config_revision", config_revision()}};
}

// ---- Updates.

void LocalAgentController::publish_update_event(const std::string& status, const Json& data)
{
    Json record = data.is_object() ? data : Json::object();
    if (data.is_string())
        record["message"] = data;
    record["status"] = status;
    {
        std::lock_guard<std::recursive_mutex> guard(state_mutex_);
        latest_update_status_ = record;
    }
    send_event(update_event_name(status), record);
}

namespace {

// The result with the offer's keys appended to it and to its update status.
Json with_offer(Json result, Json status, const Json& offer)
{
    for (auto it = offer.begin(); it != offer.end(); ++it) {
        result[it.key()] = it.value();
        status[it.key()] = it.value();
    }
    result["update_status"] = std::move(status);
    return result;
}

} // namespace

Json LocalAgentController::check_update(const Json&)
{
    if (!updater_)
        return Json{{"available", false}, {"message", NO_UPDATER}};
    try {
        const std::optional<Json> offer = updater_->check_once();
        if (!offer || !offer->is_object()) {
            const std::string version = updater_->version();
            return Json{{"available", false},
                        {"version", version},
                        {"update_status", Json{{"status", "complete"}, {"available", false}, {"version", version}}}};
        }
        Json result{{"available", true}};
        Json status{{"status", "available"}, {"available", true}};
        return with_offer(std::move(result), std::move(status), *offer);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        publish_update_event("error", Json{{"message", text}});
        return Json{{"available", false},
                    {"error", text},
                    {"update_status", Json{{"status", "error"}, {"available", false}, {"message", text}}}};
    }
}

Json LocalAgentController::install_update(const Json&)
{
    if (!updater_)
        return Json{{"started", false}, {"message", NO_UPDATER}};
    try {
        const std::optional<Json> offer = updater_->check_once();
        if (!offer || !offer->is_object()) {
            const std::string version = updater_->version();
            return Json{{"started", false},
                        {"available", false},
                        {"version", version},
                        {"update_status", Json{{"status", "complete"}, {"available", false}, {"version", version}}}};
        }
        publish_update_event("installing", *offer);
        updater_->install_update(*offer);
        Json result{{"started", true}, {"available", true}};
        Json status{{"status", "installing"}, {"started", true}, {"available", true}};
        return with_offer(std::move(result), std::move(status), *offer);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        publish_update_event("error", Json{{"message", text}});
        return Json{{"started", false},
                    {"error", text},
                    {"update_status", Json{{"status", "error"}, {"started", false}, {"message", text}}}};
    }
}

Json LocalAgentController::set_update_config(const Json& raw)
{
    if (!cfgsql_)
        return Json{{"updated", false}, {"message", NO_DATABASE}};
    const Json params = object_params(raw);
    Json changes = Json::object();

    for (const char* key : {"version_url", "app_url"}) {
        const Json* v = find_member(params, key);
        if (!v || v->is_null())
            continue;
        const std::string address = trimmed(protocol::as_text(*v));
        if (address.empty())
            continue;
        if (!is_https_address(address))
            throw CommandError(std::string(key) + " must be an https address with a host");
        changes[key] = address;
    }

    const Json* check = find_member(params, "check_interval");
    const Json* upd = find_member(params, "upd_interval");
    if (check || upd) {
        Json chosen = 0;
        if (check && protocol::truthy(*check))
            chosen = *check;
        else if (upd && protocol::truthy(*upd))
            chosen = *upd;
        const auto seconds = to_whole_number(chosen);
        if (!seconds)
            throw CommandError("check_interval must be a whole number of seconds, not " +
                               protocol::to_wire_text(chosen).substr(0, 80));
        if (*seconds < 60)
            throw CommandError("check_interval must be at least 60 seconds");
        changes["check_interval"] = *seconds;
        changes["upd_interval"] = *seconds;
    }

    const std::pair<const char*, const char*> flags[] = {{"auto_update", "auto_update"},
                                                         {"auto_update_install", "auto_update_install"},
                                                         {"silent", "auto_update_silent"},
                                                         {"auto_update_silent", "auto_update_silent"}};
    for (const auto& [given, stored] : flags)
        if (const Json* v = find_member(params, given))
            changes[stored] = protocol::truthy(*v);

    if (changes.empty())
        return Json{{"updated", false}, {"message", "No updater values provided"}};

    bool stored = true;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        stored = cfgsql_->try_set_app(it.key(), it.value()) && stored;
    // Settings the database did not keep would be lost at the next start: not reported as applied.
    if (!stored)
        return Json{{"updated", false}, {"message", "The update settings could not be stored"}};

    if (updater_) {
        updater_->update_config(changes);
        const bool enabled = updater_->enabled();
        const bool running = updater_->isRunning();
        if (enabled && !running)
            updater_->start();
        else if (!enabled && running)
            updater_->stop();
    }

    publish_update_event("config_updated", changes);
    Json status{{"status", "config_updated"}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        status[it.key()] = it.value();
    return Json{{"updated", true}, {"update_config", changes}, {"update_status", std::move(status)}};
}

// ---- Admin password and start with Windows.

Json LocalAgentController::set_admin_password(const Json& raw)
{
    if (!cfgsql_)
        return Json{{"updated", false}, {"message", NO_DATABASE}};
    const std::string password = trimmed(text_param(object_params(raw), "password"));
    if (password.empty())
        throw CommandError("Admin password is required");
    // Only the salted hash is kept; the clear text goes nowhere else.
    if (!cfgsql_->try_set_app("admin_password", policy_.hash_password(password)))
        return Json{{"updated", false}, {"message", "Admin password could not be stored"}};
    return Json{{"updated", true}};
}

Json LocalAgentController::set_start_with_windows(const Json& raw)
{
    const bool enabled = lenient_flag(object_params(raw), "enabled", false);
    const bool updated = policy_.set_start_with_windows(enabled, "Tarnwick TCP Agent");
    if (cfgsql_)
        cfgsql_->set_app("start_with_windows", enabled);
    return Json{{"updated", updated}, {"start_with_windows", enabled}};
}

// ---- Power.

Json LocalAgentController::schedule_power(platform::PowerAction action, const Json& raw)
{
    const std::int64_t delay = clamp_number(number_param(object_params(raw), "delay_seconds", 15, false), 10, 300);
    const int seconds = static_cast<int>(delay);
    const platform::PowerCommand command = policy_.windows_power_form ? platform::windows_power_command(action, seconds)
                                                                      : platform::posix_power_command(action, seconds);
    bool started = false;
    try {
        started = policy_.launch_power_command && policy_.launch_power_command(command);
    } catch (const std::exception& e) {
        qWarning("Power command not started: %s", e.what());
    }
    if (!started)
        throw CommandError(action == platform::PowerAction::reboot ? "The restart command could not be started"
                                                                   : "The shutdown command could not be started");
    return Json{{"scheduled", true}, {"delay_seconds", delay}};
}

Json LocalAgentController::reboot(const Json& params)
{
    return schedule_power(platform::PowerAction::reboot, params);
}

Json LocalAgentController::shutdown(const Json& params)
{
    return schedule_power(platform::PowerAction::shutdown, params);
}

} // namespace tarnwick::agent
