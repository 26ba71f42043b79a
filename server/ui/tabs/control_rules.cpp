#include "server/ui/tabs/control_rules.h"

#include <QStringList>

#include <algorithm>

#include "protocol/json_access.h"
#include "server/app/device_records.h"
#include "server/app/state_rules.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

bool non_empty_object(const Json* v)
{
    return v && v->is_object() && !v->empty();
}

// A status word capitalised word by word; "unknown" when the status is empty.
QString status_words(const Json& record)
{
    QString status = text_of(record, "status");
    if (status.isEmpty())
        status = QStringLiteral("unknown");
    return title_case_words(status);
}

} // namespace

QString control_focus_text(const Json& state)
{
    const QString app = first_non_empty(state, {"focused_app", "active_app", "foreground_app", "focus_app"});
    const QString title = first_non_empty(state, {"focused_window", "active_window", "window_title"});
    if (!app.isEmpty() && !title.isEmpty())
        return app + QStringLiteral(" - ") + title;
    return first_non_empty({app, title, QStringLiteral("-")});
}

QString control_session_text(const Json& state)
{
    if (!session_active(state))
        return QStringLiteral("Inactive");
    const Json& session = *protocol::find_member(state, "session");
    const std::int64_t remaining = whole_number_or(session, "remaining_seconds", 0);
    return session_display_name(session) + QStringLiteral(" (") + minutes_seconds_text(remaining) + QLatin1Char(')');
}

QString control_activity_text(const Json& state)
{
    const bool any_protection = truthy(state, "tarnwick") || truthy(state, "app_monitor") ||
                                truthy(state, "app_monitor_enabled") || truthy(state, "browser_monitor") ||
                                truthy(state, "browser_monitor_enabled");
    if (truthy(state, "agent_active") && !any_protection)
        return QStringLiteral("Active");
    return active_text(state);
}

QString control_config_text(const Json& state)
{
    const Json* record = protocol::find_member(state, "config_status");
    if (!non_empty_object(record))
        return QStringLiteral("Unknown");
    const QString status = status_words(*record);
    const QString detail = text_of(*record, "detail").trimmed();
    return detail.isEmpty() ? status : status + QStringLiteral(" - ") + detail;
}

QString control_update_text(const Json& state)
{
    const Json* record = protocol::find_member(state, "update_status");
    if (!non_empty_object(record))
        return QStringLiteral("-");
    QStringList parts{status_words(*record)};
    const QString version = text_of(*record, "version");
    if (!version.isEmpty())
        parts << QStringLiteral("v") + version;
    const Json* percent = protocol::find_member(*record, "percent");
    if (percent && !percent->is_null())
        parts << text_of(*percent) + QLatin1Char('%');
    const QString message = text_of(*record, "message");
    if (!message.isEmpty())
        parts << message;
    return parts.join(QStringLiteral(" - "));
}

QString control_last_command_text(const Json& state)
{
    const Json* record = protocol::find_member(state, "last_command");
    if (!non_empty_object(record))
        return QStringLiteral("-");
    const QString command = first_non_empty({first_non_empty(*record, {"command"}), QStringLiteral("command")});
    const QString outcome = truthy(*record, "ok") ? QStringLiteral("OK") : QStringLiteral("Failed");
    QString source;
    if (const Json* monitor = protocol::find_member(*record, "source_monitor"); monitor && monitor->is_object())
        source = first_non_empty(*monitor, {"name", "id", "host"});
    if (source.isEmpty())
        source = QStringLiteral("unknown monitor");
    QString text = QStringList{command, outcome, source}.join(QStringLiteral(" - "));
    const QString message = text_of(*record, "message").trimmed();
    if (!message.isEmpty())
        text += QStringLiteral(" - ") + message;
    return text;
}

ControlButtonStates control_button_states(bool has_name, const Json& state, bool has_incident)
{
    ControlButtonStates b;
    const bool enabled = has_name;
    b.refresh = b.show_agent = b.screenshot = b.start = b.stop = enabled;
    b.usb_on = b.usb_off = b.lock = b.unlock = b.attendance = enabled;
    b.startup_on = b.startup_off = enabled;
    if (enabled && state.is_object() && !state.empty()) {
        const bool shown = truthy(state, "blockscreen_visible");
        b.lock = !shown;
        b.unlock = shown;
        b.usb_on = !exactly_true(state, "tarnwick");
        b.usb_off = !exactly_false(state, "tarnwick");
        b.startup_on = !exactly_true(state, "start_with_windows");
        b.startup_off = !exactly_false(state, "start_with_windows");
    }
    b.acknowledge = enabled && has_incident;
    return b;
}

bool incident_given(const Json& incident)
{
    return incident.is_object() && !incident.empty();
}

IncidentView control_incident_view(const Json& incident)
{
    if (!incident_given(incident))
        return {QStringLiteral("No recent incidents"), QStringLiteral("#018786")};
    QString level = text_of(incident, "level");
    if (level.isEmpty())
        level = QStringLiteral("info");
    const QString level_key = level.toLower();
    QString color = QStringLiteral("#018786");
    if (level_key == QLatin1String("critical"))
        color = QStringLiteral("#B00020");
    else if (level_key == QLatin1String("warning"))
        color = QStringLiteral("#B26A00");

    QString label = first_non_empty(incident, {"label", "text"});
    if (label.isEmpty())
        label = QStringLiteral("Incident detected");
    QStringList lines{level.toUpper() + QStringLiteral(": ") + label};
    const QString time = text_of(incident, "time");
    if (!time.isEmpty())
        lines << QStringLiteral("Time: ") + time;
    const QString detail = text_of(incident, "detail");
    if (!detail.isEmpty())
        lines << QStringLiteral("Detail: ") + detail;
    const QString event = text_of(incident, "event");
    if (!event.isEmpty())
        lines << QStringLiteral("Event: ") + event;
    return {lines.join(QLatin1Char('\n')), color};
}

ControlArrangement control_arrangement(int width, const ControlWidths& widths)
{
    if (width >= widths.chrome + widths.form + widths.spacing + widths.groups_two_columns)
        return ControlArrangement::beside;
    if (width >= widths.chrome + std::max(widths.form, widths.groups_two_columns))
        return ControlArrangement::below;
    return ControlArrangement::below_one_column;
}

int control_narrowest_width(const ControlWidths& widths)
{
    return widths.chrome + std::max(widths.form, widths.groups_one_column);
}

} // namespace tarnwick::monitor
