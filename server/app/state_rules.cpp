#include "server/app/state_rules.h"

#include "protocol/json_access.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const Json& null_json()
{
    static const Json null_value;
    return null_value;
}

const Json& member_or_null(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v ? *v : null_json();
}

} // namespace

QString on_off_word(const Json& value)
{
    if (!value.is_boolean())
        return QStringLiteral("-");
    return value.get<bool>() ? QStringLiteral("On") : QStringLiteral("Off");
}

const Json& app_monitor_value(const Json& state)
{
    if (protocol::has_member(state, "app_monitor_enabled"))
        return member_or_null(state, "app_monitor_enabled");
    return member_or_null(state, "app_monitor");
}

const Json& browser_monitor_value(const Json& state)
{
    if (protocol::has_member(state, "browser_monitor_enabled"))
        return member_or_null(state, "browser_monitor_enabled");
    return member_or_null(state, "browser_monitor");
}

bool session_active(const Json& state)
{
    const Json* session = protocol::find_member(state, "session");
    return session && session->is_object() && truthy(*session, "active");
}

QString session_display_name(const Json& session)
{
    const QString name = first_non_empty(session, {"session_name", "name"});
    return name.isEmpty() ? QStringLiteral("Session") : name;
}

} // namespace tarnwick::monitor
