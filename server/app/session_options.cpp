#include "server/app/session_options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const Json* member(const Json& obj, std::string_view key)
{
    return protocol::find_member(obj, key);
}

// A member that is missing counts as an empty object; nullptr when it is present and no object.
const Json* object_or_empty(const Json& obj, std::string_view key)
{
    static const Json empty = Json::object();
    const Json* v = member(obj, key);
    if (!v)
        return &empty;
    return v->is_object() ? v : nullptr;
}

// A Qt time of day from an ISO 8601 text, in local time.
std::optional<QTime> local_time_of_day(const Json& obj, std::string_view key)
{
    const QString text = text_of(obj, key);
    if (text.isEmpty())
        return std::nullopt;
    const auto when = parse_iso_time(text, UnzonedAs::local);
    if (!when)
        return std::nullopt;
    return when->toLocalTime().time();
}

QStringList extension_entries(const Json& value)
{
    if (value.is_array()) {
        QStringList entries;
        for (const auto& e : value)
            entries << text_of(e);
        return normalise_file_types(entries);
    }
    return normalise_file_types(text_of(value));
}

} // namespace

SessionFields SessionForm::fields() const
{
    SessionFields f;
    f.name = name;
    f.range_mode = range_mode;
    f.duration = duration;
    f.start = start;
    f.end = end;
    f.target_count = static_cast<int>(targets.size());
    f.attendance_on = attendance_on;
    f.attendance_minutes = attendance_minutes;
    f.start_locked = start_locked;
    f.password_required = password_required;
    f.password = password;
    return f;
}

Json session_options_document(const SessionForm& form, const QDate& today)
{
    const QString name = form.name.trimmed();
    Json extensions = Json::array();
    for (const QString& e : normalise_file_types(form.file_types))
        extensions.push_back(e.toStdString());
    Json targets = Json::array();
    for (const QString& t : form.targets)
        targets.push_back(t.toStdString());

    Json doc = Json::object();
    doc["name"] = name.toStdString();
    doc["duration_minutes"] = effective_duration_minutes(form.fields());
    doc["schedule_mode"] = form.range_mode ? "range" : "duration";
    doc["starts_at"] = form.range_mode ? Json(today_utc_text(today, form.start).toStdString()) : Json();
    doc["ends_at"] = form.range_mode ? Json(today_utc_text(today, form.end).toStdString()) : Json();
    doc["attendance_after_seconds"] = form.attendance_on ? Json(form.attendance_minutes * 60) : Json();
    doc["mode"] = form.mode.toStdString();
    doc["start_monitors"] = form.start_monitors;
    doc["tarnwick_enabled"] = form.tarnwick_enabled;
    doc["start_locked"] = form.start_locked;
    doc["submission"] = Json{{"enabled", form.submission_enabled},
                             {"extensions", extensions},
                             {"end_session_on_submit", form.end_on_submit},
                             {"lock_pc_on_submit", form.lock_on_submit}};
    doc["storage"] = Json{{"attendance_dir", form.attendance_dir.trimmed().toStdString()},
                          {"submission_dir", form.submission_dir.trimmed().toStdString()}};
    doc["lockscreen"] = lockscreen_block(form.lock_title, form.lock_message, name, form.password_required,
                                         form.password, form.countdown);
    doc["config"] = form.config;
    doc["targets"] = targets;
    return doc;
}

void apply_session_options(SessionForm& form, const Json& options, const QString& lab, const QStringList& offered_labs,
                           const std::set<QString>& available)
{
    if (!options.is_object())
        return;

    const QString name = text_of(options, "name");
    if (!name.isEmpty())
        form.name = name;

    if (const Json* d = member(options, "duration_minutes")) {
        const auto minutes = whole_number(*d);
        if (minutes && *minutes != 0)
            form.duration = static_cast<int>(std::clamp<std::int64_t>(*minutes, 1, 1440));
    }

    form.range_mode = text_of(options, "schedule_mode") == QLatin1String("range");
    if (const auto t = local_time_of_day(options, "starts_at"))
        form.start = *t;
    if (const auto t = local_time_of_day(options, "ends_at"))
        form.end = *t;

    const Json* attendance = member(options, "attendance_after_seconds");
    if (attendance && !attendance->is_null()) {
        form.attendance_on = true;
        if (const auto seconds = whole_number(*attendance))
            form.attendance_minutes = static_cast<int>(std::clamp<std::int64_t>(*seconds / 60, 0, 1440));
    } else {
        form.attendance_on = false;
    }

    const QString mode = text_of(options, "mode");
    if (mode == kBlockEverythingMode || mode == kEnableEverythingMode)
        form.mode = mode;

    if (member(options, "tarnwick_enabled"))
        form.tarnwick_enabled = truthy(options, "tarnwick_enabled");
    if (member(options, "start_monitors"))
        form.start_monitors = truthy(options, "start_monitors");
    if (member(options, "start_locked"))
        form.start_locked = truthy(options, "start_locked");

    if (const Json* config = member(options, "config"); config && config->is_object())
        form.config = *config;

    if (const Json* submission = object_or_empty(options, "submission")) {
        if (member(*submission, "enabled"))
            form.submission_enabled = truthy(*submission, "enabled");
        const Json* ext = member(*submission, "extensions");
        form.file_types = ext ? extension_entries(*ext).join(QLatin1Char(',')) : QString();
        form.end_on_submit =
            member(*submission, "end_session_on_submit") ? truthy(*submission, "end_session_on_submit") : true;
        form.lock_on_submit =
            member(*submission, "lock_pc_on_submit") ? truthy(*submission, "lock_pc_on_submit") : false;
    }

    if (const Json* storage = object_or_empty(options, "storage")) {
        const QString attendance_dir = text_of(*storage, "attendance_dir");
        if (!attendance_dir.isEmpty())
            form.attendance_dir = attendance_dir;
        const QString submission_dir = text_of(*storage, "submission_dir");
        if (!submission_dir.isEmpty())
            form.submission_dir = submission_dir;
    }

    if (const Json* lock = object_or_empty(options, "lockscreen")) {
        const QString title = text_of(*lock, "title");
        if (!title.isEmpty())
            form.lock_title = title;
        const QString message = text_of(*lock, "message");
        if (!message.isEmpty())
            form.lock_message = message;
        if (member(*lock, "password_required"))
            form.password_required = truthy(*lock, "password_required");
        form.password = text_of(*lock, "password");
        form.countdown = static_cast<int>(std::clamp<std::int64_t>(whole_number_or(*lock, "countdown", 0), 0, 3600));
    }

    if (!lab.isEmpty() && offered_labs.contains(lab))
        form.lab_filter = lab;

    if (const Json* targets = member(options, "targets")) {
        std::set<QString> chosen;
        if (targets->is_array())
            for (const auto& t : *targets) {
                const QString pc = text_of(t);
                if (available.count(pc))
                    chosen.insert(pc);
            }
        form.targets = std::move(chosen);
    }
}

LoadedConfig read_policy_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString()};
    try {
        Json document = protocol::parse_json_text(std::string_view(bytes.constData(), bytes.size()));
        if (!document.is_object())
            return {std::nullopt, QStringLiteral("The file does not hold a JSON object")};
        return {std::move(document), QString()};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

void apply_policy_document(SessionForm& form, const Json& document, const QStringList& offered_labs,
                           const std::set<QString>& available)
{
    form.config = document;
    if (const Json* block_type = member(document, "BlockType"); block_type && block_type->is_object()) {
        for (const QString& mode : {kBlockEverythingMode, kEnableEverythingMode}) {
            const Json* section = member(*block_type, mode.toStdString());
            if (section && truthy(*section)) {
                form.mode = mode;
                break;
            }
        }
    }
    if (const Json* session = member(document, "Session"); session && session->is_object()) {
        Json options = *session;
        options["config"] = document;
        apply_session_options(form, options, QString(), offered_labs, available);
    }
}

std::vector<int> visible_device_indices(const std::vector<SessionDevice>& devices, const QString& lab_filter,
                                        const QString& search)
{
    const QString query = search.trimmed().toLower();
    std::vector<int> shown;
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
        const auto& [pc, lab] = devices[static_cast<std::size_t>(i)];
        if (!lab_filter.isEmpty() && lab != lab_filter)
            continue;
        if (!query.isEmpty() && !(pc + QLatin1Char(' ') + lab).toLower().contains(query))
            continue;
        shown.push_back(i);
    }
    return shown;
}

QString device_item_text(const SessionDevice& device)
{
    return device.first + QStringLiteral("  (") + device.second + QLatin1Char(')');
}

QString default_session_save_dir(const QString& name, const QString& stored, const QString& home,
                                 const QString& working_dir)
{
    if (!stored.isEmpty())
        return stored;
    const QString documents = QDir(home).filePath(QStringLiteral("Documents"));
    const QString base = QFileInfo(documents).isDir() ? documents : working_dir;
    const QString folder = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("Tarnwick Sessions/") + folder));
}

} // namespace tarnwick::monitor
