#include "agent/ui/attendance_rules.h"

#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

bool only_letters(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

bool nine_digits(const QString& text)
{
    if (text.size() != 9)
        return false;
    for (QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

Json member_or_null(const Json& record, const char* key)
{
    const Json* value = protocol::find_member(record, key);
    return value ? *value : Json(nullptr);
}

} // namespace

AttendanceValidity validate_attendance(const QString& surname, const QString& initials, const QString& stunumber)
{
    return {only_letters(surname.trimmed()), only_letters(initials.trimmed()), nine_digits(stunumber.trimmed())};
}

Json build_attendance_record(const QString& surname, const QString& initials, const QString& stunumber,
                             const QString& hostname, const Json& context, const Json& presence,
                             const QDateTime& local_time)
{
    Json record = Json::object();
    record["surname"] = surname.trimmed().toStdString();
    record["initials"] = initials.trimmed().toStdString();
    record["stunumber"] = stunumber.trimmed().toStdString();
    record["hostname"] = hostname.toStdString();
    record["timestamp"] = local_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    for (const char* key : {"session_name", "session_id", "topic", "attendance_prompt_id"})
        record[key] = protocol::as_text(member_or_null(context, key));
    record["presence"] = presence.is_object() ? presence : Json::object();
    for (const char* key : {"idle_seconds", "session_locked", "likely_present"})
        record[key] = member_or_null(presence, key);
    return record;
}

QString attendance_title(const QString& hostname, std::int64_t remaining)
{
    return QStringLiteral("ATTENDANCE: ") + hostname + QStringLiteral(" : [") + QString::number(remaining) +
           QStringLiteral("]");
}

} // namespace tarnwick::agent
