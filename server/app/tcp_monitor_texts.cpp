#include "server/app/tcp_monitor_texts.h"

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const Json& member_or_empty(const Json& obj, std::string_view key)
{
    static const Json empty = Json::object();
    const Json* v = protocol::find_member(obj, key);
    return v ? *v : empty;
}

// The agent a message came from: the name it wrote, else the connection's.
QString sender(const Json& payload)
{
    return first_non_empty({text_of(member_or_empty(payload, "message"), "pc_name"),
                            text_of(member_or_empty(payload, "client"), "pc_name")});
}

QString object_text(const Json& value)
{
    return QString::fromStdString(protocol::to_spaced_text(value));
}

} // namespace

QString agent_row_key(const Json& summary)
{
    return first_non_empty(summary, {"pc_name", "address"});
}

QStringList agent_row_cells(const Json& summary)
{
    QStringList capabilities;
    if (const Json* caps = protocol::find_member(summary, "capabilities"); caps && caps->is_array())
        for (const auto& c : *caps)
            capabilities << text_of(c);
    return {agent_row_key(summary),           text_of(summary, "address"),
            text_of(summary, "version"),      capabilities.join(QStringLiteral(", ")),
            text_of(summary, "last_seen_at"), QStringLiteral("Online")};
}

QString agent_state_summary(const Json& state)
{
    struct Part {
        const char* key;
        const char* label;
        const char* yes;
        const char* no;
    };
    static const Part parts[] = {{"tarnwick", "USB ", "on", "off"},
                                 {"browser_monitor_enabled", "Browser ", "on", "off"},
                                 {"app_monitor_enabled", "App ", "on", "off"},
                                 {"blockscreen_visible", "Lock ", "shown", "hidden"}};
    QStringList shown;
    for (const Part& part : parts) {
        const Json* v = protocol::find_member(state, part.key);
        if (!v)
            continue;
        shown << QString::fromLatin1(part.label) + QString::fromLatin1(truthy(*v) ? part.yes : part.no);
    }
    return shown.isEmpty() ? QStringLiteral("Online") : shown.join(QStringLiteral(" | "));
}

QString command_target(const QString& typed)
{
    const QString target = typed.trimmed();
    return target.isEmpty() ? QStringLiteral("ALL") : target;
}

QString server_started_line(const Json& info)
{
    return QStringLiteral("TCP server listening on %1:%2 | UDP discovery %3 | auth %4")
        .arg(text_of(info, "host"), text_of(info, "port"), text_of(info, "discovery_port"),
             truthy(info, "auth_enabled") ? QStringLiteral("on") : QStringLiteral("off"));
}

QString status_line(const Json& payload)
{
    const Json& message = member_or_empty(payload, "message");
    return QStringLiteral("Status from ") + sender(payload) + QStringLiteral(": ") +
           object_text(member_or_empty(message, "state"));
}

QString reply_line(const Json& payload)
{
    const Json& message = member_or_empty(payload, "message");
    return QStringLiteral("Reply from ") + sender(payload) + QStringLiteral(": ok=") +
           (truthy(message, "ok") ? QStringLiteral("True") : QStringLiteral("False")) + QLatin1Char(' ') +
           text_of(message, "message");
}

QString event_line(const Json& payload)
{
    const Json& message = member_or_empty(payload, "message");
    const Json* data = protocol::find_member(message, "data");
    return QStringLiteral("Event from ") + sender(payload) + QStringLiteral(": ") + text_of(message, "event") +
           QLatin1Char(' ') + (data ? object_text(*data) : QStringLiteral("null"));
}

QString command_line(const Json& record)
{
    return QStringLiteral("Command %1 -> %2 (%3 client/s)")
        .arg(text_of(record, "command"), text_of(record, "target"),
             QString::number(whole_number_or(record, "sent", 0)));
}

} // namespace tarnwick::monitor
