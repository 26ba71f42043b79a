#include "server/app/session_authority.h"

#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>

#include "platform/callback_guard.h"
#include "protocol/json_access.h"
#include "server/app/log_category.h"
#include "server/app/state_rules.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"
#include "server/config/monitor_store.h"

namespace tarnwick::monitor {
namespace {

std::string std_text(const QString& text)
{
    return text.toStdString();
}

std::string name_text(const Json& session)
{
    return std_text(session_display_name(session));
}

std::optional<QDateTime> parse_member_time(const Json& obj, std::string_view key, UnzonedAs unzoned)
{
    const Json* v = protocol::find_member(obj, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return parse_iso_time(QString::fromStdString(v->get<std::string>()), unzoned);
}

// The options' duration in minutes, else the page's.
std::int64_t session_minutes(const Json& options, const SessionPageDefaults& page)
{
    const Json* v = protocol::find_member(options, "duration_minutes");
    if (v) {
        if (auto minutes = whole_number(*v))
            return *minutes;
    }
    return page.duration_minutes;
}

Json object_member_or(const Json& obj, std::string_view key, Json fallback)
{
    const Json* v = protocol::find_member(obj, key);
    return v && v->is_object() ? *v : std::move(fallback);
}

Json unpersisted(const Json& section)
{
    Json out = section.is_object() ? section : Json::object();
    out["persist"] = false;
    return out;
}

// The texts of a list member.
std::vector<std::string> text_list(const Json& obj, std::string_view key)
{
    std::vector<std::string> out;
    const Json* list = protocol::find_member(obj, key);
    if (!list || !list->is_array())
        return out;
    for (const Json& t : *list)
        if (t.is_string())
            out.push_back(t.get<std::string>());
    return out;
}

std::vector<std::string> targets_of(const Json& record)
{
    return text_list(record, "targets");
}

bool is_all(const std::string& name)
{
    return QString::fromStdString(name).compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0;
}

} // namespace

void QtOneShotTimers::start_one_shot(std::int64_t delay_ms, std::function<void()> action)
{
    QTimer::singleShot(std::chrono::milliseconds(std::max<std::int64_t>(0, delay_ms)), context_,
                       [action = std::move(action)] {
                           platform::call_guarded(action, [](const char* what) {
                               qCWarning(lc_monitor_app, "session timer failed: %s", what);
                           });
                       });
}

QString random_id(const QString& prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString session_time_text(const QDateTime& when)
{
    const QDateTime utc = when.toUTC();
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (utc.time().msec() != 0)
        text += QStringLiteral(".%1").arg(utc.time().msec(), 3, 10, QLatin1Char('0'));
    return text + QStringLiteral("+00:00");
}

Json build_session_config(const Json& options, const SessionConfigInputs& in)
{
    QString name = text_of(options, "name").trimmed();
    if (name.isEmpty())
        name = in.page.name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Session");

    QDateTime start = in.now.toUTC();
    if (auto given = parse_member_time(options, "starts_at", UnzonedAs::local))
        start = given->toUTC();
    QDateTime end = start.addSecs(session_minutes(options, in.page) * 60);
    if (auto given = parse_member_time(options, "ends_at", UnzonedAs::local))
        end = given->toUTC();
    const std::int64_t duration = std::max<std::int64_t>(60, start.msecsTo(end) / 1000);

    const Json* monitors = protocol::find_member(options, "start_monitors");
    const Json* tarnwick = protocol::find_member(options, "tarnwick_enabled");

    Json configs = Json::object();
    configs["tarnwick"] = {
        {"enabled", tarnwick && tarnwick->is_boolean() ? tarnwick->get<bool>() : in.page.tarnwick_enabled},
        {"persist", false}};
    for (const char* section : {"app", "browser"}) {
        const Json* part = protocol::find_member(in.config_push, section);
        if (part && part->is_object())
            configs[section] = unpersisted(*part);
    }

    Json doc = Json::object();
    doc["session_id"] = std_text(in.session_id);
    doc["session_name"] = std_text(name);
    doc["started_at"] = std_text(session_time_text(start));
    doc["ends_at"] = std_text(session_time_text(end));
    doc["duration_seconds"] = duration;
    doc["lockscreen"] = object_member_or(options, "lockscreen", Json::object());
    doc["start_monitors"] = monitors && monitors->is_boolean() ? monitors->get<bool>() : in.page.start_monitors;
    doc["submission"] = object_member_or(options, "submission", Json{{"enabled", true}, {"extensions", Json::array()}});
    doc["storage"] = object_member_or(options, "storage", Json::object());
    doc["configs"] = std::move(configs);
    return doc;
}

std::int64_t session_remaining_seconds(const Json& session, const QDateTime& now)
{
    const auto ends = parse_member_time(session, "ends_at", UnzonedAs::utc);
    if (!ends)
        return 0;
    return std::max<std::int64_t>(0, now.msecsTo(*ends) / 1000);
}

QString format_session_time(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const auto two = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    const std::int64_t rest = seconds % 60;
    if (hours > 0)
        return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(rest);
    return two(minutes) + QLatin1Char(':') + two(rest);
}

Json without_lock_password(Json session)
{
    if (session.is_object()) {
        auto lock = session.find("lockscreen");
        if (lock != session.end() && lock->is_object())
            lock->erase("password");
    }
    return session;
}

std::vector<std::string> tidy_targets(const std::vector<std::string>& names)
{
    std::set<std::string> unique;
    for (const std::string& name : names) {
        const QString trimmed = QString::fromStdString(name).trimmed();
        if (!trimmed.isEmpty())
            unique.insert(trimmed.toStdString());
    }
    return {unique.begin(), unique.end()};
}

Json active_session_record_from_stored(const Json& stored)
{
    if (!stored.is_object() || stored.empty())
        return Json::object();
    const Json* session = protocol::find_member(stored, "session");
    if (session) {
        if (!session->is_object() || session->empty())
            return Json::object();
        return {{"session", without_lock_password(*session)}, {"targets", tidy_targets(targets_of(stored))}};
    }
    // Older layout: PC name to session document.
    for (const auto& [first_name, first] : stored.items()) {
        if (!first.is_object())
            continue;
        const QString id = text_of(first, "session_id");
        std::vector<std::string> names;
        for (const auto& [name, doc] : stored.items())
            if (doc.is_object() && text_of(doc, "session_id") == id && !is_all(name))
                names.push_back(name);
        if (names.empty())
            names.push_back(first_name);
        return {{"session", without_lock_password(first)}, {"targets", tidy_targets(names)}};
    }
    return Json::object();
}

Json session_lock_params(const Json& session)
{
    Json params = object_member_or(session, "lockscreen", Json::object());
    if (params.empty()) {
        params = {{"title", "Session Started"},
                  {"message", name_text(session) + " has started."},
                  {"reason", "Wait for the supervisor before continuing."},
                  {"password_required", false},
                  {"countdown", 0}};
    }
    params["lock_source"] = "session";
    return params;
}

SessionIndicator session_indicator(const SessionTimerSummary& summary, const QString& base_title)
{
    SessionIndicator out;
    out.visible = summary.active;
    if (summary.active) {
        out.detail_text = summary.label + QStringLiteral(" remaining - ") + summary.detail;
        out.window_title = QStringLiteral("[SESSION] ") + base_title;
        out.page_style = kSessionPageStyle;
    } else {
        out.window_title = base_title;
    }
    return out;
}

std::string join_names(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

SessionAuthority::SessionAuthority(CommandSink& sink, Prompter& prompter, ActivityLog& log, const Clock& clock,
                                   MonitorStore& store, SessionHost& host, OneShotTimers& timers,
                                   std::function<QString()> id_source)
    : sink_(sink), prompter_(prompter), log_(log), clock_(clock), store_(store), host_(host), timers_(timers),
      id_source_(id_source ? std::move(id_source) : [] { return random_id(QStringLiteral("session-")); })
{
}

QDateTime SessionAuthority::now() const
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(clock_.wall_seconds() * 1000.0), QTimeZone::utc());
}

void SessionAuthority::load()
{
    Json stored = Json::object();
    try {
        stored = store_.load_sessions();
    } catch (const std::exception& e) {
        log_.append_log(std::string("SESSION LOAD ERROR: ") + e.what());
    }
    record_ = active_session_record_from_stored(stored);
    if (record_ != stored)
        store_record();
    prune_expired_sessions(false);
}

void SessionAuthority::store_record()
{
    Json stored = record_;
    if (auto it = stored.find("session"); it != stored.end())
        *it = without_lock_password(*it);
    try {
        store_.save_sessions(stored);
    } catch (const std::exception& e) {
        log_.append_log(std::string("SESSION STORE ERROR: ") + e.what());
    }
}

Json SessionAuthority::build_session_config(const Json& options) const
{
    SessionConfigInputs in;
    in.page = host_.session_page_defaults();
    in.now = now();
    in.session_id = id_source_();
    const Json* config = protocol::find_member(options, "config");
    if (config && config->is_object()) {
        QString mode = text_of(options, "mode");
        if (mode.isEmpty())
            mode = host_.current_policy_mode();
        in.config_push = host_.config_push_from_document(*config, mode, false);
    } else {
        in.config_push = host_.current_config_push(false);
    }
    return monitor::build_session_config(options, in);
}

void SessionAuthority::start_session(const std::string& target)
{
    if (is_all(target))
        start_session_for_device_scope({"ALL"});
    else
        start_session_for_device_scope({target});
}

void SessionAuthority::start_session_for_device_scope(const std::vector<std::string>& scope)
{
    if (!host_.transport_running()) {
        prompter_.warning("Offline", "Start the TCP server first.");
        return;
    }
    const DeviceRecordMap& records = host_.device_records();
    if (records.empty()) {
        prompter_.information("No Devices", "No PCs are available for a session yet.");
        return;
    }
    SessionWizardRequest request;
    std::set<QString> labs;
    for (const auto& [pc, record] : records) {
        const QString lab = host_.device_lab(pc);
        request.devices.emplace_back(QString::fromStdString(pc), lab);
        if (!lab.isEmpty())
            labs.insert(lab);
    }
    std::stable_sort(request.devices.begin(), request.devices.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    request.labs = QStringList(labs.begin(), labs.end());
    const bool everyone = scope.empty() || std::any_of(scope.begin(), scope.end(), is_all);
    for (const std::string& pc : everyone ? host_.selected_pcs() : tidy_targets(scope))
        request.preselected.append(QString::fromStdString(pc));
    request.current_config = host_.current_policy_document();

    const std::optional<Json> options = host_.prompt_session_options(request);
    if (!options)
        return;

    if (text_of(*options, "schedule_mode") == QLatin1String("range") && truthy(*options, "starts_at")) {
        const auto starts = parse_member_time(*options, "starts_at", UnzonedAs::local);
        const std::int64_t delay = starts ? now().msecsTo(*starts) : 0;
        if (delay > 1000) {
            Json copy = *options;
            timers_.start_one_shot(delay, [this, copy] { start_session_with_options(copy); });
            QString name = text_of(*options, "name").trimmed();
            if (name.isEmpty())
                name = QStringLiteral("Session");
            const QString local_start = starts->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            host_.show_operation(QStringLiteral("Session scheduled"),
                                 name + QStringLiteral(" will start at ") + local_start + QLatin1Char('.'),
                                 QStringLiteral("success"), 5000);
            log_.append_log("SESSION SCHEDULED [" + join_names(text_list(*options, "targets")) + "] " + std_text(name) +
                            " at " + std_text(local_start));
            return;
        }
    }
    start_session_with_options(*options);
}

void SessionAuthority::start_session_with_options(const Json& options)
{
    if (!host_.transport_running()) {
        QString name = text_of(options, "name").trimmed();
        log_.append_log("SESSION START SKIPPED [" + (name.isEmpty() ? std::string("Session") : std_text(name)) +
                        "] monitor is offline");
        return;
    }
    const Json doc = build_session_config(options);
    host_.set_session_submission_dir(text_of(doc.at("storage"), "submission_dir").trimmed());

    std::vector<std::string> accepted;
    for (const std::string& pc : tidy_targets(text_list(options, "targets")))
        if (sink_.send_command(pc, "start_session", doc, true, "Starting session"))
            accepted.push_back(pc);
    if (accepted.empty())
        return;

    record_ = {{"session", without_lock_password(doc)}, {"targets", tidy_targets(accepted)}};
    store_record();
    if (exactly_true(options, "start_locked"))
        lock_session_targets(accepted, doc);
    if (const Json* after = protocol::find_member(options, "attendance_after_seconds"); after && !after->is_null())
        schedule_session_attendance(accepted, record_["session"], whole_number_or(*after, 0));
    remember_session_storage(options);
    log_.append_log("SESSION START [" + join_names(accepted) + "] " + name_text(doc) + " (" +
                    std::to_string(session_minutes(options, host_.session_page_defaults())) + " min)");
    host_.refresh_dashboard();
}

void SessionAuthority::lock_session_targets(const std::vector<std::string>& targets, const Json& session)
{
    const Json params = session_lock_params(session);
    for (const std::string& pc : targets)
        sink_.send_command(pc, "lock_screen", params, false, {});
}

void SessionAuthority::schedule_session_attendance(const std::vector<std::string>& pcs, const Json& session,
                                                   std::int64_t delay_seconds)
{
    const std::int64_t delay = std::max<std::int64_t>(0, delay_seconds);
    const std::string when = delay == 0 ? "(now)" : "(in " + std::to_string(delay / 60) + " min)";
    log_.append_log("ATTENDANCE SCHEDULED [" + join_names(pcs) + "] " + name_text(session) + " " + when);
    timers_.start_one_shot(delay * 1000, [this, pcs, session] {
        const std::string id = std_text(text_of(session, "session_id"));
        std::vector<std::string> still;
        for (const std::string& pc : pcs)
            if (pc_in_current_session(pc, id))
                still.push_back(pc);
        if (!still.empty())
            host_.send_session_attendance_prompt(still, session);
    });
}

void SessionAuthority::remember_session_storage(const Json& options)
{
    const Json storage = object_member_or(options, "storage", Json::object());
    try {
        const QString attendance = text_of(storage, "attendance_dir").trimmed();
        if (!attendance.isEmpty())
            store_.setValue(QString::fromLatin1(SESSION_ATTENDANCE_DIR_KEY), attendance);
        const QString submission = text_of(storage, "submission_dir").trimmed();
        if (!submission.isEmpty())
            store_.setValue(QString::fromLatin1(SESSION_SUBMISSION_DIR_KEY), submission);
    } catch (const std::exception& e) {
        log_.append_log(std::string("SESSION STORE ERROR: ") + e.what());
    }
}

void SessionAuthority::request_current_session_attendance()
{
    const auto session = current_session();
    const auto targets = current_session_targets();
    if (!session || targets.empty()) {
        prompter_.information("No Active Session", "There is no active session to request attendance from.");
        return;
    }
    schedule_session_attendance(targets, *session, 0);
}

void SessionAuthority::update_current_session_time()
{
    const auto session = current_session();
    const auto targets = current_session_targets();
    if (!session || targets.empty()) {
        prompter_.information("No Active Session", "There is no active session to update.");
        return;
    }
    const std::int64_t remaining = session_remaining_seconds(*session);
    const int suggested = static_cast<int>(std::clamp<std::int64_t>((remaining + 59) / 60, 1, 1440));
    const auto minutes = host_.ask_minutes(QStringLiteral("Update Session Time"), QStringLiteral("New remaining time:"),
                                           suggested, 1, 1440, 5);
    if (!minutes)
        return;
    const std::int64_t seconds = static_cast<std::int64_t>(*minutes) * 60;
    const QDateTime ends = now().addSecs(seconds);
    std::int64_t duration = seconds;
    if (auto started = parse_member_time(*session, "started_at", UnzonedAs::utc))
        duration = std::max<std::int64_t>(seconds, started->msecsTo(ends) / 1000);
    const Json params = {{"session_id", (*session).value("session_id", Json(""))},
                         {"ends_at", std_text(session_time_text(ends))},
                         {"duration_seconds", duration}};
    std::vector<std::string> accepted;
    for (const std::string& pc : targets)
        if (sink_.send_command(pc, "update_session", params, true, "Updating session time"))
            accepted.push_back(pc);
    if (accepted.empty()) {
        prompter_.warning("Update Failed", "The updated time could not be sent to any session PCs.");
        return;
    }
    Json& stored = record_["session"];
    stored["session_id"] = params["session_id"];
    stored["ends_at"] = params["ends_at"];
    stored["duration_seconds"] = duration;
    store_record();
    host_.refresh_dashboard();
    log_.append_log("SESSION TIME [" + join_names(accepted) + "] " + std::to_string(*minutes) + " min remaining");
}

void SessionAuthority::end_session(const std::string& target)
{
    if (!host_.transport_running()) {
        prompter_.warning("Offline", "Start the TCP server first.");
        return;
    }
    std::vector<std::string> pcs;
    if (is_all(target)) {
        pcs = host_.selected_pcs();
        if (pcs.empty())
            pcs = current_session_targets();
        if (pcs.empty())
            pcs = {"ALL"};
    } else {
        pcs = {target};
    }
    std::vector<std::string> accepted;
    for (const std::string& pc : pcs)
        if (sink_.send_command(pc, "end_session", Json::object(), true, "Ending session"))
            accepted.push_back(pc);
    if (accepted.empty())
        return;
    clear_active_sessions(accepted);
    log_.append_log("SESSION END [" + join_names(accepted) + "]");
}

void SessionAuthority::end_session_for_device_scope(const std::vector<std::string>& scope)
{
    for (const std::string& pc : scope)
        end_session(pc);
}

void SessionAuthority::stop_all_sessions()
{
    std::set<std::string> unique;
    for (const std::string& pc : current_session_targets())
        unique.insert(pc);
    for (const auto& [pc, record] : host_.device_records()) {
        const Json* state = protocol::find_member(record, "state");
        if (state && session_active(*state))
            unique.insert(pc);
    }
    const std::vector<std::string> pcs(unique.begin(), unique.end());
    if (pcs.empty()) {
        prompter_.information("No Active Sessions", "There are no active sessions to stop.");
        return;
    }
    if (!host_.transport_running()) {
        prompter_.warning("Offline", "Start the TCP server before stopping sessions.");
        return;
    }
    if (!prompter_.confirm("Stop All Sessions",
                           "Stop all active sessions for " + std::to_string(pcs.size()) + " target(s)?"))
        return;
    std::vector<std::string> sent;
    for (const std::string& pc : pcs)
        if (sink_.send_command(pc, "end_session", Json::object(), false, {}))
            sent.push_back(pc);
    clear_active_sessions(pcs);
    if (sent.empty())
        log_.append_log("SESSION CLEARED [" + join_names(pcs) + "]");
    else
        log_.append_log("SESSION END [" + join_names(sent) + "]");
}

void SessionAuthority::clear_active_sessions(const std::vector<std::string>& targets)
{
    if (std::any_of(targets.begin(), targets.end(), is_all)) {
        record_ = Json::object();
    } else {
        const std::set<std::string> gone(targets.begin(), targets.end());
        std::vector<std::string> remaining;
        for (const std::string& pc : targets_of(record_))
            if (!gone.count(pc))
                remaining.push_back(pc);
        if (!remaining.empty() && current_session())
            record_["targets"] = remaining;
        else
            record_ = Json::object();
    }
    store_record();
    if (!current_session())
        host_.set_session_submission_dir(QString());
    host_.refresh_dashboard();
}

void SessionAuthority::prune_expired_sessions(bool send_end)
{
    const Json* session = protocol::find_member(record_, "session");
    if (!session || !session->is_object() || session->empty())
        return;
    if (session_remaining_seconds(*session) > 0)
        return;
    const std::string name = name_text(*session);
    if (send_end && host_.transport_running())
        for (const std::string& pc : targets_of(record_))
            sink_.send_command(pc, "end_session", Json::object(), false, {});
    record_ = Json::object();
    log_.append_log("SESSION EXPIRED [" + name + "]");
    store_record();
    host_.refresh_dashboard();
}

void SessionAuthority::on_session_tick()
{
    prune_expired_sessions(host_.transport_running());
    host_.refresh_dashboard();
}

void SessionAuthority::push_current_session_policy()
{
    const auto targets = current_session_targets();
    if (targets.empty()) {
        prompter_.information("No Active Session", "There is no active session policy to push.");
        return;
    }
    for (const std::string& pc : targets)
        host_.broadcast_config(pc);
}

Json SessionAuthority::session_restore_reply(const std::string& pc_name) const
{
    const std::optional<Json> session = active_session_for_device(pc_name);
    Json reply = session ? without_lock_password(*session) : Json::object();
    reply["pc_name"] = pc_name;
    reply["monitor_now"] = std_text(session_time_text(now()));
    reply["active"] = session.has_value();
    if (session) {
        reply["session_id"] = session->value("session_id", Json(""));
        reply["session_name"] = name_text(*session);
        reply["started_at"] = session->value("started_at", Json(""));
        reply["ends_at"] = session->value("ends_at", Json(""));
        reply["remaining_seconds"] = session_remaining_seconds(*session);
        reply["configs"] = object_member_or(*session, "configs", Json::object());
    }
    return reply;
}

void SessionAuthority::handle_session_restore_request(const Json& data, const std::string& payload)
{
    if (!data.is_object()) {
        log_.append_log("SESSION RESTORE malformed: " + std_text(QString::fromStdString(payload).left(120)));
        return;
    }
    const std::string pc = std_text(text_of(data, "pc_name").trimmed());
    if (pc.empty()) {
        log_.append_log("SESSION RESTORE ignored: missing pc_name");
        return;
    }
    const Json reply = session_restore_reply(pc);
    if (exactly_true(reply, "active"))
        log_.append_log("SESSION RESTORE [" + pc + "] " + name_text(reply) + " (" +
                        std::to_string(reply["remaining_seconds"].get<std::int64_t>()) + "s left)");
    else
        log_.append_log("SESSION RESTORE [" + pc + "] no active session");
    sink_.send_command(pc, "session_restore_reply", reply, false, {});
}

void SessionAuthority::handle_session_event(const std::string& topic, const std::string&, const Json& data)
{
    // The transport hands "tarnwick/events/<event>"; the bare event name reads the same.
    const std::size_t slash = topic.find_last_of('/');
    const std::string event = slash == std::string::npos ? topic : topic.substr(slash + 1);
    const std::string pc = std_text(text_of(data, "pc_name").trimmed());
    Json session = object_member_or(data, "session", Json::object());
    // The agent reports the session it ended as it ran, still marked active, and its later states
    // carry no session at all: the record would show the PC in the session for good.
    if (event == "session_ended")
        session["active"] = false;
    if (!pc.empty()) {
        host_.upsert_device(pc, {{"session", session}});
        const auto targets = targets_of(record_);
        if (event == "session_ended" && std::find(targets.begin(), targets.end(), pc) != targets.end())
            clear_active_sessions({pc});
    }
    const std::string tag = event == "session_ended" ? "SESSION ENDED" : "SESSION STARTED";
    log_.append_log(tag + " [" + (pc.empty() ? std::string("-") : pc) + "] " + name_text(session));
}

void SessionAuthority::handle_session_end_requested(const Json& data)
{
    QString pc = text_of(data, "pc_name").trimmed();
    if (pc.isEmpty())
        pc = text_of(data, "hostname").trimmed();
    if (pc.isEmpty() || !host_.transport_running())
        return;
    if (!sink_.send_command(std_text(pc), "end_session", Json::object(), true, "Ending session"))
        return;
    clear_active_sessions({std_text(pc)});
    log_.append_log("SESSION END REQUEST [" + std_text(pc) +
                    "] submission=" + std_text(text_of(data, "submission_id")));
}

std::optional<Json> SessionAuthority::current_session() const
{
    const Json* session = protocol::find_member(record_, "session");
    if (!session || !session->is_object() || session->empty())
        return std::nullopt;
    if (session_remaining_seconds(*session) <= 0)
        return std::nullopt;
    return *session;
}

std::vector<std::string> SessionAuthority::current_session_targets() const
{
    if (!current_session())
        return {};
    return targets_of(record_);
}

std::vector<std::string> SessionAuthority::active_session_targets() const
{
    return targets_of(record_);
}

bool SessionAuthority::targets_contain(const std::string& pc_name) const
{
    for (const std::string& t : targets_of(record_))
        if (t == pc_name || is_all(t))
            return true;
    return false;
}

bool SessionAuthority::pc_in_current_session(const std::string& pc_name, const std::string& session_id) const
{
    const auto session = current_session();
    if (!session || !targets_contain(pc_name))
        return false;
    return session_id.empty() || std_text(text_of(*session, "session_id")) == session_id;
}

std::optional<Json> SessionAuthority::active_session_for_device(const std::string& pc_name) const
{
    auto session = current_session();
    if (!session || !targets_contain(pc_name))
        return std::nullopt;
    return session;
}

std::int64_t SessionAuthority::session_remaining_seconds(const Json& session) const
{
    return monitor::session_remaining_seconds(session, now());
}

SessionTimerSummary SessionAuthority::session_timer_summary() const
{
    const auto session = current_session();
    if (!session)
        return {QStringLiteral("No active sessions"), QString(), false};
    const std::size_t n = targets_of(record_).size();
    const QString detail =
        session_display_name(*session) + QStringLiteral(" | %1 PC").arg(n) + (n == 1 ? QString() : QStringLiteral("s"));
    return {format_session_time(session_remaining_seconds(*session)), detail, true};
}

} // namespace tarnwick::monitor
