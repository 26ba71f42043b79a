#pragma once

// The attendance form's rules, free of widgets: validation, the record and the title.

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr int ATTENDANCE_WINDOW_RUNTIME = 60;
inline constexpr int ATTENDANCE_IDLE_THRESHOLD = 120;

// Which of the three (trimmed) entries are valid: surname and initials only the letters A to Z
// in either case; the student number exactly nine decimal digits.
struct AttendanceValidity {
    bool surname = false;
    bool initials = false;
    bool stunumber = false;
    bool all() const { return surname && initials && stunumber; }
};
AttendanceValidity validate_attendance(const QString& surname, const QString& initials, const QString& stunumber);

// The attendance record of a valid submit: the entries, the host name, the local time, the
// prompt's session and prompt keys ("" when missing), and the presence record with copies of
// its idle_seconds, session_locked and likely_present.
Json build_attendance_record(const QString& surname, const QString& initials, const QString& stunumber,
                             const QString& hostname, const Json& context, const Json& presence,
                             const QDateTime& local_time);

// "ATTENDANCE: <host> : [<seconds>]".
QString attendance_title(const QString& hostname, std::int64_t remaining);

} // namespace tarnwick::agent
