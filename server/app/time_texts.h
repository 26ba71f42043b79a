#pragma once

// Every time text the console writes or reads, in one place, so pages, logs and stored records
// agree on the form. The functions take the moment from the caller, which keeps clocks injectable.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::monitor {

// Local time as "2025-01-31 14:05:09".
QString local_date_time_text(const QDateTime& when);
// Local time of day as "14:05:09".
QString local_clock_text(const QDateTime& when);
// Local time of day as "14:05".
QString local_hour_minute_text(const QDateTime& when);
// Local time as ISO 8601 to whole seconds without offset: "2025-01-31T14:05:09".
QString local_iso_text(const QDateTime& when);
// UTC as ISO 8601 to whole seconds with offset: "2025-01-31T13:05:09+00:00".
QString utc_iso_text(const QDateTime& when);
// UTC as ISO 8601 to whole seconds with the suffix Z: "2025-01-31T13:05:09Z".
QString utc_iso_z_text(const QDateTime& when);

// How a time without a zone is read.
enum class UnzonedAs { utc, local };

// Reads ISO 8601 date and time ("T" or a blank between them; fractions of a second kept; "Z" and
// "+hh:mm" offsets honoured). A time without a zone is read as `unzoned` says. Blanks around the
// text are ignored; anything unreadable gives nullopt.
std::optional<QDateTime> parse_iso_time(const QString& text, UnzonedAs unzoned);

// A count of seconds as minutes and seconds, each at least two digits: 754 reads "12:34",
// 6000 reads "100:00". Negative counts read as 0.
QString minutes_seconds_text(std::int64_t seconds);

} // namespace tarnwick::monitor
