#include "agent/ui/status_rules.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

QString text_member(const Json& payload, const char* key)
{
    return QString::fromStdString(protocol::string_or(payload, key));
}

} // namespace

QString pc_number_from_hostname(const QString& hostname)
{
    const QString name = hostname.trimmed();
    if (name.isEmpty())
        return QStringLiteral("Unknown");
    static const QRegularExpression trailing_pc(QStringLiteral("PC(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = trailing_pc.match(name);
    if (match.hasMatch())
        return match.captured(1);
    static const QRegularExpression separators(QStringLiteral("[-_\\s]+"));
    const QStringList parts = name.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? name : parts.last();
}

QString format_remaining(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = (seconds % 3600) / 60;
    const std::int64_t s = seconds % 60;
    auto two = [](std::int64_t v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    if (h > 0)
        return two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return two(m) + QLatin1Char(':') + two(s);
}

QString light_colour(const Json& state)
{
    std::optional<std::int64_t> value;
    if (state.is_boolean())
        value = state.get<bool>() ? 1 : 0;
    else if (state.is_number_integer())
        value = state.is_number_unsigned() && state.get<std::uint64_t>() > 1 ? 2 : state.get<std::int64_t>();
    if (value == -1)
        return QStringLiteral("#D97706");
    if (value == 0)
        return QStringLiteral("#B42318");
    if (value == 1)
        return QStringLiteral("#067647");
    return QStringLiteral("gray");
}

QString light_style(const Json& state)
{
    return QStringLiteral("font-size: 9px; color: ") + light_colour(state) +
           QStringLiteral("; font-weight: 700; background-color: rgba(255, 255, 255, 120); border-radius: 3px;");
}

QString status_mode(const Json& payload)
{
    const QString mode = text_member(payload, "mode").trimmed().toLower();
    static const QStringList modes = {QStringLiteral("summary"), QStringLiteral("minimal"), QStringLiteral("message"),
                                      QStringLiteral("timer"), QStringLiteral("session")};
    return modes.contains(mode) ? mode : QStringLiteral("summary");
}

QSize status_mode_size(const QString& mode)
{
    if (mode == QLatin1String("minimal"))
        return {160, 68};
    if (mode == QLatin1String("message"))
        return {210, 112};
    if (mode == QLatin1String("timer"))
        return {160, 94};
    if (mode == QLatin1String("session"))
        return {180, 116};
    return {160, 56};
}

QString level_colour(const Json& level)
{
    const QString name =
        level.is_string() ? QString::fromStdString(level.get<std::string>()).trimmed().toLower() : QString();
    if (name == QLatin1String("critical"))
        return QStringLiteral("#B42318");
    if (name == QLatin1String("warning"))
        return QStringLiteral("#B26A00");
    if (name == QLatin1String("success"))
        return QStringLiteral("#067647");
    return QStringLiteral("#0F4C81");
}

std::optional<std::int64_t> seconds_member(const Json& payload, const char* key)
{
    const Json* value = protocol::find_member(payload, key);
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_integer())
        return protocol::get_int(payload, key);
    const double d = value->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
}

std::int64_t seconds_or(const Json& payload, const char* first, const char* second)
{
    std::int64_t seconds = seconds_member(payload, first).value_or(0);
    if (seconds == 0)
        seconds = seconds_member(payload, second).value_or(0);
    return std::max<std::int64_t>(seconds, 0);
}

QString minimal_text(const Json& payload, const QString& version)
{
    const QString message = text_member(payload, "message");
    if (!message.isEmpty())
        return message;
    const QString title = text_member(payload, "title");
    if (!title.isEmpty())
        return title;
    if (!version.isEmpty())
        return QStringLiteral("v") + version;
    return QStringLiteral("Ready");
}

bool session_submit_visible(const Json& session)
{
    const Json submission = protocol::object_or_empty(session, "submission");
    const std::optional<bool> enabled = protocol::get_bool(submission, "enabled");
    return !(enabled && !*enabled);
}

QString session_submit_text(const Json& session)
{
    const Json submission = protocol::object_or_empty(session, "submission");
    const Json* end = protocol::find_member(submission, "end_session_on_submit");
    const bool ends = !end || end->is_null() || protocol::truthy(*end);
    return ends ? QStringLiteral("Submit & End") : QStringLiteral("Submit Files");
}

QString session_title(const Json& session)
{
    QString title = text_member(session, "session_name");
    if (title.isEmpty())
        title = text_member(session, "name");
    return title.isEmpty() ? QStringLiteral("Session") : title;
}

QRect resized_keeping_bottom_right(const QRect& current, const QSize& size)
{
    QRect rect(QPoint(0, 0), size);
    rect.moveBottomRight(current.bottomRight());
    return rect;
}

QRect moved_into(const QRect& rect, const QRect& available)
{
    QRect moved = rect;
    if (moved.right() > available.right())
        moved.moveRight(available.right());
    if (moved.left() < available.left())
        moved.moveLeft(available.left());
    if (moved.bottom() > available.bottom())
        moved.moveBottom(available.bottom());
    if (moved.top() < available.top())
        moved.moveTop(available.top());
    return moved;
}

} // namespace tarnwick::agent
