#include "server/app/attendance_intake.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <exception>

#include "protocol/json_access.h"
#include "server/app/session_authority.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"
#include "server/config/attendance_sheet.h"
#include "server/config/monitor_store.h"

namespace tarnwick::monitor {
namespace {

std::string std_text(const QString& text)
{
    return text.toStdString();
}

const Json& object_or_empty(const Json& obj, std::string_view key)
{
    static const Json empty = Json::object();
    const Json* v = protocol::find_member(obj, key);
    return v && v->is_object() ? *v : empty;
}

// A raw value of the record, "" when missing or null.
Json raw_or_empty(const Json& record, std::string_view key)
{
    const Json* v = protocol::find_member(record, key);
    return v && !v->is_null() ? *v : Json("");
}

bool shown_in_note(const Json& value)
{
    return !value.is_null() && !(value.is_string() && value.get<std::string>().empty());
}

QString note_value(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return text_of(value);
}

// The folder a stored setting names, when it exists.
QString existing_folder(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

QString safe_filename_part(const QString& value)
{
    QString out;
    for (const char32_t c : value.trimmed().toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            out += QString::fromUcs4(&c, 1);
        } else if (QChar::isSpace(c) || c == U'-' || c == U'_') {
            if (!out.endsWith(QLatin1Char('_')))
                out += QLatin1Char('_');
        }
    }
    while (out.startsWith(QLatin1Char('_')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_')))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("Session") : out;
}

QString attendance_filename(const QString& session_name, const QDateTime& when)
{
    static const std::array<const char*, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    const QDateTime local = when.toLocalTime();
    return QStringLiteral("Attendance_%1_%2_%3_%4H%5.csv")
        .arg(safe_filename_part(session_name))
        .arg(local.date().day())
        .arg(QLatin1String(months[static_cast<std::size_t>(local.date().month() - 1)]))
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString normalize_attendance_save_path(const QString& path, const QString& default_path)
{
    QString out = path.trimmed().isEmpty() ? default_path : path;
    const int slash = std::max(out.lastIndexOf(QLatin1Char('/')), out.lastIndexOf(QLatin1Char('\\')));
    const QString name = out.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool has_suffix = dot > 0 && dot < name.size() - 1;
    if (!has_suffix)
        return out + QStringLiteral(".csv");
    if (name.mid(dot).compare(QLatin1String(".csv"), Qt::CaseInsensitive) == 0)
        return out;
    return out.left(slash + 1 + dot) + QStringLiteral(".csv");
}

Json attendance_entry(const Json& record, const QString& pc_name, const QString& now_text)
{
    QString timestamp = text_of(record, "timestamp");
    if (timestamp.isEmpty())
        timestamp = now_text;
    const QString pc = pc_name.isEmpty() ? text_of(record, "hostname") : pc_name;
    Json entry = Json::object();
    entry["timestamp"] = std_text(timestamp);
    entry["session_name"] = std_text(text_of(record, "session_name"));
    entry["topic"] = std_text(text_of(record, "topic"));
    entry["pc_name"] = std_text(pc);
    entry["surname"] = std_text(text_of(record, "surname"));
    entry["initials"] = std_text(text_of(record, "initials"));
    entry["student_number"] = std_text(first_non_empty(record, {"stunumber", "student_number"}));
    entry["likely_present"] = raw_or_empty(record, "likely_present");
    entry["idle_seconds"] = raw_or_empty(record, "idle_seconds");
    entry["session_locked"] = raw_or_empty(record, "session_locked");
    return entry;
}

Json attendance_sheet_row(const Json& entry)
{
    QString note = QStringLiteral("PC: ") + text_of(entry, "pc_name");
    const Json present = raw_or_empty(entry, "likely_present");
    if (shown_in_note(present))
        note += QStringLiteral("; Presence check: ") + note_value(present);
    const Json idle = raw_or_empty(entry, "idle_seconds");
    if (shown_in_note(idle))
        note += QStringLiteral("; Idle seconds: ") + note_value(idle);
    Json row = Json::object();
    row["studentNumber"] = std_text(text_of(entry, "student_number"));
    row["lastName"] = std_text(text_of(entry, "surname"));
    row["initials"] = std_text(text_of(entry, "initials"));
    row["status"] = "Present";
    row["note"] = std_text(note);
    row["markedAt"] = std_text(text_of(entry, "timestamp"));
    row["scanSource"] = "tarnwick_tcp";
    return row;
}

Json attendance_sheet_metadata(const QString& session_name, const QString& topic, const QString& group,
                               const QString& date, const QString& time_range)
{
    Json meta = Json::object();
    meta["Attendance Session"] = std_text(session_name);
    meta["Brindlemark Format"] = "1";
    meta["Module Code"] = "";
    meta["Module"] = std_text(topic.isEmpty() ? session_name : topic);
    meta["Group"] = std_text(group);
    meta["Block"] = "";
    meta["Date"] = std_text(date);
    meta["Time"] = std_text(time_range);
    meta["Type"] = "Tarnwick TCP";
    meta["Venue"] = std_text(group);
    return meta;
}

AttendanceIntake::AttendanceIntake(CommandSink& sink, Prompter& prompter, ActivityLog& log, const Clock& clock,
                                   MonitorStore& store, const SessionAuthority& sessions, AttendanceHost& host,
                                   std::function<QString()> id_source, QString home_dir, QString working_dir)
    : sink_(sink), prompter_(prompter), log_(log), clock_(clock), store_(store), sessions_(sessions), host_(host),
      id_source_(id_source ? std::move(id_source) : [] { return random_id(QStringLiteral("attendance-")); }),
      home_dir_(home_dir.isEmpty() ? QDir::homePath() : std::move(home_dir)),
      working_dir_(working_dir.isEmpty() ? QDir::currentPath() : std::move(working_dir))
{
}

QDateTime AttendanceIntake::now() const
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(clock_.wall_seconds() * 1000.0), QTimeZone::utc());
}

QString AttendanceIntake::default_attendance_session_name() const
{
    if (const auto session = sessions_.current_session()) {
        const QString name = first_non_empty(*session, {"session_name", "name"});
        return name.isEmpty() ? QStringLiteral("Lab Session") : name;
    }
    const QString typed = host_.session_page_name().trimmed();
    return typed.isEmpty() ? QStringLiteral("Lab Session") : typed;
}

QString AttendanceIntake::default_attendance_save_dir() const
{
    try {
        const QString stored = existing_folder(store_.value(QString::fromLatin1(ATTENDANCE_SAVE_DIR_KEY)).toString());
        if (!stored.isEmpty())
            return stored;
        const QString old_path = store_.value(QString::fromLatin1(ATTENDANCE_SAVE_PATH_KEY)).toString();
        if (!old_path.isEmpty()) {
            const QString folder = existing_folder(QFileInfo(old_path).absolutePath());
            if (!folder.isEmpty())
                return folder;
        }
    } catch (const std::exception& e) {
        log_.append_log(std::string("ATTENDANCE settings unreadable: ") + e.what());
    }
    const QString documents = QDir(home_dir_).filePath(QStringLiteral("Documents"));
    if (QFileInfo(documents).isDir())
        return documents;
    return working_dir_;
}

QString AttendanceIntake::default_attendance_file_path(const QString& session_name) const
{
    return QDir(default_attendance_save_dir()).filePath(attendance_filename(session_name, now()));
}

QString AttendanceIntake::session_attendance_file_path(const Json& session) const
{
    QString name = first_non_empty(session, {"session_name", "name"});
    if (name.isEmpty())
        name = default_attendance_session_name();
    QString folder = text_of(object_or_empty(session, "storage"), "attendance_dir").trimmed();
    if (folder.isEmpty())
        folder = default_attendance_save_dir();
    return QDir(folder).filePath(attendance_filename(name, now()));
}

QString AttendanceIntake::normalize_attendance_save_path(const QString& path, const QString& session_name) const
{
    if (!path.trimmed().isEmpty())
        return monitor::normalize_attendance_save_path(path, {});
    return monitor::normalize_attendance_save_path({}, default_attendance_file_path(session_name));
}

QString AttendanceIntake::attendance_file_path(const std::string& prompt_id, const Json& data) const
{
    if (auto it = prompts_.find(prompt_id); !prompt_id.empty() && it != prompts_.end())
        return text_of(it->second, "save_path");
    QString session_id = text_of(data, "session_id");
    if (session_id.isEmpty()) {
        const Json* nested = protocol::find_member(data, "data");
        session_id = text_of(nested && nested->is_object() ? *nested : data, "session_id");
    }
    if (const auto session = sessions_.current_session()) {
        if (session_id.isEmpty() || session_id == text_of(*session, "session_id"))
            return session_attendance_file_path(*session);
    }
    return default_attendance_file_path(default_attendance_session_name());
}

void AttendanceIntake::remember_save_dir(const QString& sheet_path)
{
    try {
        store_.setValue(QString::fromLatin1(ATTENDANCE_SAVE_DIR_KEY), QFileInfo(sheet_path).absolutePath());
    } catch (const std::exception& e) {
        log_.append_log(std::string("ATTENDANCE settings not saved: ") + e.what());
    }
}

void AttendanceIntake::prompt_attendance_for_selected()
{
    const std::vector<std::string> pcs = host_.selected_pcs();
    if (pcs.empty()) {
        prompter_.information("No Device Selected", "Select a device first.");
        return;
    }
    const QString default_name = default_attendance_session_name();
    const auto params = host_.prompt_attendance(default_name, default_attendance_file_path(default_name));
    if (!params)
        return;
    const QString name =
        params->session_name.trimmed().isEmpty() ? QStringLiteral("Lab Session") : params->session_name.trimmed();
    const QString topic = params->topic.trimmed();
    const QString path = normalize_attendance_save_path(params->save_path.trimmed(), name);
    const std::string id = std_text(id_source_());
    const Json prompt = {{"attendance_prompt_id", id}, {"session_name", std_text(name)}, {"topic", std_text(topic)}};
    prompts_[id] = {{"save_path", std_text(path)},
                    {"session_name", std_text(name)},
                    {"topic", std_text(topic)},
                    {"group", std_text(host_.selected_lab())}};
    remember_save_dir(path);
    std::vector<std::string> accepted;
    for (const std::string& pc : pcs)
        if (sink_.send_command(pc, "show_attendance", prompt, true, "Sending attendance prompt"))
            accepted.push_back(pc);
    if (!accepted.empty())
        log_.append_log("ATTENDANCE PROMPT [" + join_names(accepted) + "] " + std_text(name));
}

void AttendanceIntake::send_session_prompt(const std::vector<std::string>& pcs, const Json& session)
{
    const std::string session_id = std_text(text_of(session, "session_id"));
    std::vector<std::string> still;
    for (const std::string& pc : pcs)
        if (sessions_.pc_in_current_session(pc, session_id))
            still.push_back(pc);
    if (still.empty())
        return;
    QString name = text_of(session, "session_name");
    if (name.isEmpty())
        name = QStringLiteral("Session");
    const QString topic = text_of(session, "topic");
    const std::string id = std_text(id_source_());
    const QString path = session_attendance_file_path(session);
    prompts_[id] = {{"save_path", std_text(path)}, {"session_name", std_text(name)}, {"topic", std_text(topic)}};
    remember_save_dir(path);
    const Json prompt = {{"attendance_prompt_id", id},
                         {"session_id", session_id},
                         {"session_name", std_text(name)},
                         {"topic", std_text(topic)}};
    std::vector<std::string> accepted;
    for (const std::string& pc : still)
        if (sink_.send_command(pc, "show_attendance", prompt, false, {}))
            accepted.push_back(pc);
    if (!accepted.empty())
        log_.append_log("ATTENDANCE PROMPT [" + join_names(accepted) + "] " + std_text(name));
}

QString AttendanceIntake::append_attendance_csv(const QString& path, const Json& entry, const std::string& prompt_id,
                                                const Json&) const
{
    static const Json none = Json::object();
    const auto found = prompts_.find(prompt_id);
    const Json& prompt = found != prompts_.end() ? found->second : none;
    const Json session = sessions_.current_session().value_or(Json::object());

    const QString name = first_non_empty({text_of(entry, "session_name"), text_of(prompt, "session_name"),
                                          text_of(session, "session_name"), QStringLiteral("Tarnwick Attendance")});
    const QString topic = first_non_empty({text_of(entry, "topic"), text_of(prompt, "topic")});
    const QString group = first_non_empty({text_of(prompt, "group"), host_.selected_lab()});
    QString time_range;
    const auto start = parse_iso_time(text_of(session, "started_at"), UnzonedAs::utc);
    const auto end = parse_iso_time(text_of(session, "ends_at"), UnzonedAs::utc);
    if (start && end)
        time_range = local_hour_minute_text(*start) + QStringLiteral(" - ") + local_hour_minute_text(*end);
    const QString date = text_of(entry, "timestamp").left(10);
    return append_brindlemark_attendance(path, attendance_sheet_metadata(name, topic, group, date, time_range),
                                         attendance_sheet_row(entry));
}

bool AttendanceIntake::save_attendance_event(const Json& data, const std::string& payload)
{
    if (!data.is_object()) {
        log_.append_log("ATTENDANCE malformed: " + std_text(QString::fromStdString(payload).left(120)));
        return false;
    }
    const Json* nested = protocol::find_member(data, "Attendance");
    if (!nested || !nested->is_object())
        nested = protocol::find_member(data, "data");
    const Json& record = nested && nested->is_object() ? *nested : data;

    std::string prompt_id;
    if (protocol::has_member(record, "attendance_prompt_id"))
        prompt_id = std_text(text_of(record, "attendance_prompt_id"));
    else
        prompt_id = std_text(text_of(data, "attendance_prompt_id"));

    const Json entry = attendance_entry(record, text_of(data, "pc_name"), local_date_time_text(now()));
    const std::string pc = std_text(text_of(entry, "pc_name"));
    const SavedKey key{prompt_id, pc, std_text(text_of(entry, "student_number")),
                       std_text(text_of(entry, "timestamp"))};
    if (!prompt_id.empty() && saved_keys_.count(key)) {
        log_.append_log("ATTENDANCE duplicate ignored [" + pc + "]");
        return false;
    }
    const QString path = attendance_file_path(prompt_id, data);
    try {
        append_attendance_csv(path, entry, prompt_id, data);
    } catch (const std::exception& e) {
        // Not remembered, so the same event can still be saved once the sheet is writable.
        log_.append_log("ATTENDANCE save failed [" + pc + "]: " + std_text(path) + ": " + e.what());
        prompter_.warning("Attendance Not Saved", "The attendance of " + (pc.empty() ? std::string("a PC") : pc) +
                                                      " could not be written to " + std_text(path) + ": " + e.what());
        return false;
    }
    if (!prompt_id.empty())
        saved_keys_.insert(key);
    log_.append_log("ATTENDANCE saved [" + pc + "]: " + std_text(path));
    return true;
}

void AttendanceIntake::handle_session_submission(const Json& data, const std::string& payload)
{
    if (!data.is_object()) {
        log_.append_log("SESSION SUBMISSION malformed: " + std_text(QString::fromStdString(payload).left(120)));
        return;
    }
    save_attendance_event(data, payload);
    QString pc = first_non_empty(data, {"pc_name", "hostname"});
    if (pc.isEmpty())
        pc = QStringLiteral("-");
    std::string line = "SESSION SUBMITTED [" + std_text(pc) + "] " + std_text(text_of(data, "submission_id")) +
                       " files=" + std_text(text_of(data, "file_count"));
    std::vector<std::string> names;
    if (const Json* files = protocol::find_member(data, "files"); files && files->is_array()) {
        for (const Json& file : *files) {
            if (names.size() == 5)
                break;
            names.push_back(std_text(text_of(file, "filename")));
        }
    }
    if (!names.empty())
        line += " [" + join_names(names) + "]";
    log_.append_log(line);
}

} // namespace tarnwick::monitor
