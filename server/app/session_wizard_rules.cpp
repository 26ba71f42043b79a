#include "server/app/session_wizard_rules.h"

#include <QDateTime>

#include <algorithm>

#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const Refusal kNameRequired{QStringLiteral("Session Name Required"), QStringLiteral("Enter a session name.")};
const Refusal kSessionTime{QStringLiteral("Session Time"), QStringLiteral("End time must be after start time.")};
const Refusal kNoTargets{QStringLiteral("No PCs Selected"), QStringLiteral("Select at least one PC for this session.")};
const Refusal kAttendanceTime{QStringLiteral("Attendance Time"),
                              QStringLiteral("Attendance prompt time must be before the session ends.")};
const Refusal kPasswordRequired{QStringLiteral("Password Required"),
                                QStringLiteral("Enter a lockscreen password or turn off password unlock.")};

bool attendance_valid(const SessionFields& fields)
{
    return !fields.attendance_on || fields.attendance_minutes < effective_duration_minutes(fields);
}

QString yes_no(const Json& obj, std::string_view key)
{
    return truthy(obj, key) ? QStringLiteral("yes") : QStringLiteral("no");
}

QString folder_or_default(const Json& storage, std::string_view key)
{
    const QString folder = text_of(storage, key);
    return folder.isEmpty() ? QStringLiteral("default") : folder;
}

} // namespace

int effective_duration_minutes(const SessionFields& fields)
{
    if (!fields.range_mode)
        return fields.duration;
    const int seconds = fields.start.secsTo(fields.end);
    return std::max(1, (seconds + 59) / 60);
}

bool schedule_valid(const SessionFields& fields)
{
    return !fields.range_mode || fields.start.secsTo(fields.end) > 0;
}

std::optional<Refusal> step_refusal(int step, const SessionFields& fields)
{
    switch (step) {
    case 1:
        if (fields.name.trimmed().isEmpty())
            return kNameRequired;
        if (!schedule_valid(fields))
            return kSessionTime;
        return std::nullopt;
    case 2:
        if (fields.target_count == 0)
            return kNoTargets;
        return std::nullopt;
    case 4:
        if (!attendance_valid(fields))
            return kAttendanceTime;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<Refusal> final_refusal(const SessionFields& fields)
{
    if (fields.name.trimmed().isEmpty())
        return kNameRequired;
    if (fields.target_count == 0)
        return kNoTargets;
    if (!schedule_valid(fields))
        return kSessionTime;
    if (!attendance_valid(fields))
        return kAttendanceTime;
    if (fields.start_locked && fields.password_required && fields.password.isEmpty())
        return kPasswordRequired;
    return std::nullopt;
}

QStringList normalise_file_types(const QStringList& entries)
{
    QStringList out;
    for (const QString& entry : entries) {
        QString value = entry.trimmed().toLower();
        if (value.isEmpty())
            continue;
        if (!value.startsWith(QLatin1Char('.')))
            value.prepend(QLatin1Char('.'));
        out << value;
    }
    return out;
}

QStringList normalise_file_types(const QString& text)
{
    return normalise_file_types(text.split(QLatin1Char(',')));
}

QString today_utc_text(const QDate& today, const QTime& time)
{
    return utc_iso_z_text(QDateTime(today, time));
}

QString schedule_summary(const Json& options)
{
    const auto duration = whole_number_or(options, "duration_minutes", 0);
    const QString duration_text = QString::number(duration) + QStringLiteral(" min");
    if (text_of(options, "schedule_mode") != QLatin1String("range"))
        return duration_text;
    const auto starts = parse_iso_time(text_of(options, "starts_at"), UnzonedAs::utc);
    const auto ends = parse_iso_time(text_of(options, "ends_at"), UnzonedAs::utc);
    if (!starts || !ends)
        return duration_text;
    return local_hour_minute_text(*starts) + QStringLiteral(" to ") + local_hour_minute_text(*ends) +
           QStringLiteral(" today (") + duration_text + QStringLiteral(")");
}

QString config_summary(const Json& config, const QString& mode)
{
    int apps = 0;
    if (config.is_object() && config.contains("AppBlock") && config["AppBlock"].is_object())
        for (const auto& item : config["AppBlock"].items())
            if (exactly_true(item.value()))
                ++apps;
    int rules = 0;
    const std::string mode_key = mode.toStdString();
    if (config.is_object() && config.contains("BlockType") && config["BlockType"].is_object() &&
        config["BlockType"].contains(mode_key) && config["BlockType"][mode_key].is_object()) {
        for (const auto& item : config["BlockType"][mode_key].items()) {
            const Json& rule = item.value();
            const bool enabled =
                rule.is_object() ? (!rule.contains("enabled") || truthy(rule["enabled"])) : truthy(rule);
            if (enabled)
                ++rules;
        }
    }
    return QStringLiteral("%1 app rules, %2 browser rules for selected mode").arg(apps).arg(rules);
}

Json lockscreen_block(const QString& title, const QString& message, const QString& session_name, bool password_required,
                      const QString& password, int countdown)
{
    const QString t = title.trimmed();
    const QString m = message.trimmed();
    return Json{{"title", (t.isEmpty() ? QStringLiteral("Session Started") : t).toStdString()},
                {"message", (m.isEmpty() ? session_name.trimmed() + QStringLiteral(" has started.") : m).toStdString()},
                {"reason", "Wait for the supervisor before continuing."},
                {"password_required", password_required},
                {"password", password_required ? password.toStdString() : std::string()},
                {"countdown", std::clamp(countdown, 0, 3600)}};
}

QString review_text(const Json& options)
{
    const Json empty = Json::object();
    const Json& submission = options.contains("submission") ? options["submission"] : empty;
    const Json& storage = options.contains("storage") ? options["storage"] : empty;
    QStringList extensions;
    if (submission.contains("extensions") && submission["extensions"].is_array())
        for (const auto& e : submission["extensions"])
            extensions << text_of(e);
    const Json attendance = options.value("attendance_after_seconds", Json());
    const auto attendance_seconds = whole_number(attendance);
    const std::size_t targets = options.contains("targets") ? options["targets"].size() : 0;
    QStringList lines;
    lines << QStringLiteral("Session: ") + text_of(options, "name")
          << QStringLiteral("Timing: ") + schedule_summary(options) << QStringLiteral("Targets: %1 PC(s)").arg(targets)
          << QStringLiteral("Mode: ") + text_of(options, "mode")
          << QStringLiteral("Start monitors: ") + yes_no(options, "start_monitors")
          << QStringLiteral("Tarnwick: ") + yes_no(options, "tarnwick_enabled")
          << QStringLiteral("Start locked: ") + yes_no(options, "start_locked")
          << QStringLiteral("Attendance: ") + (attendance_seconds
                                                   ? QStringLiteral("%1 min after start").arg(*attendance_seconds / 60)
                                                   : QStringLiteral("off"))
          << QStringLiteral("Submission: ") +
                 (truthy(submission, "enabled") ? QStringLiteral("enabled") : QStringLiteral("disabled"))
          << QStringLiteral("End after submission: ") + yes_no(submission, "end_session_on_submit")
          << QStringLiteral("Lock after submission: ") + yes_no(submission, "lock_pc_on_submit")
          << QStringLiteral("File types: ") +
                 (extensions.isEmpty() ? QStringLiteral("all") : extensions.join(QStringLiteral(", ")))
          << QStringLiteral("Attendance folder: ") + folder_or_default(storage, "attendance_dir")
          << QStringLiteral("Submitted files folder: ") + folder_or_default(storage, "submission_dir");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwick::monitor
