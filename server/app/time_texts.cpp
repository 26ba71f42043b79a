#include "server/app/time_texts.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tarnwick::monitor {

QString local_date_time_text(const QDateTime& when)
{
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString local_clock_text(const QDateTime& when)
{
    return when.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString local_hour_minute_text(const QDateTime& when)
{
    return when.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString local_iso_text(const QDateTime& when)
{
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString utc_iso_text(const QDateTime& when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

QString utc_iso_z_text(const QDateTime& when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parse_iso_time(const QString& text, UnzonedAs unzoned)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})"
                                                        "(?::(\\d{2})(?:[.,](\\d+))?)?"
                                                        "(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int msec = 0;
    if (!m.captured(7).isEmpty())
        msec = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    QDateTime out;
    if (zone.isEmpty()) {
        out = unzoned == UnzonedAs::utc ? QDateTime(date, time, QTimeZone::utc()) : QDateTime(date, time);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        out = QDateTime(date, time, QTimeZone::utc());
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        out = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    if (!out.isValid())
        return std::nullopt;
    return out;
}

QString minutes_seconds_text(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const std::int64_t minutes = seconds / 60;
    const std::int64_t rest = seconds % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

} // namespace tarnwick::monitor
