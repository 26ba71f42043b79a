#pragma once

// The session wizard's rules without widgets: the effective duration, the step and final checks
// in the order the user meets them, the file-type normaliser, the lock screen block and the
// timing and config texts of the review.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline const QString kBlockEverythingMode = QStringLiteral("Block everything except...");
inline const QString kEnableEverythingMode = QStringLiteral("Enable everything except...");

// What the checks read from the wizard's fields.
struct SessionFields {
    QString name;
    bool range_mode = false;
    int duration = 60;
    QTime start;
    QTime end;
    int target_count = 0;
    bool attendance_on = false;
    int attendance_minutes = 0;
    bool start_locked = false;
    bool password_required = false;
    QString password;
};

// A warning box's title and text.
struct Refusal {
    QString title;
    QString text;
    bool operator==(const Refusal&) const = default;
};

// Duration mode: the duration; range mode: start to end in whole minutes, rounded up, at least 1.
int effective_duration_minutes(const SessionFields& fields);
// Range mode needs an end after the start, compared to the second.
bool schedule_valid(const SessionFields& fields);

// The check of one step (1-5); none for steps 3 and 5.
std::optional<Refusal> step_refusal(int step, const SessionFields& fields);
// Everything Start Session checks, in order.
std::optional<Refusal> final_refusal(const SessionFields& fields);

// ", PDF,,.ZIP" gives ".pdf", ".zip".
QStringList normalise_file_types(const QString& text);
QStringList normalise_file_types(const QStringList& entries);

// A time of today, local, as UTC ISO 8601 with the suffix Z.
QString today_utc_text(const QDate& today, const QTime& time);

// The review's timing: "60 min", or "14:05 to 15:35 today (90 min)" in range mode.
QString schedule_summary(const Json& options);

// "<n> app rules, <m> browser rules for selected mode".
QString config_summary(const Json& config, const QString& mode);

// The lock screen block of the options document.
Json lockscreen_block(const QString& title, const QString& message, const QString& session_name, bool password_required,
                      const QString& password, int countdown);

// The review text, one line per item, from a session options document.
QString review_text(const Json& options);

} // namespace tarnwick::monitor
