#include "server/ui/tabs/device_map_rules.h"

#include <QStringList>

#include <algorithm>

#include "protocol/json_access.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

const std::array<StatusFilterEntry, 12>& status_filter_entries()
{
    static const std::array<StatusFilterEntry, 12> entries{{
        {"all", "All Status", "", ""},
        {"online", "Online", "Online", "Online"},
        {"offline", "Offline", "Offline", "Offline"},
        {"incident", "Incidents", "Incidents", "Incidents"},
        {"locked", "Locked", "", ""},
        {"session", "In Session", "", ""},
        {"active", "Active", "Protected", "Active"},
        {"config_ok", "Config OK", "", ""},
        {"config_different", "Config Different", "", ""},
        {"config_unknown", "Config Unknown", "", ""},
        {"present", "Present", "", ""},
        {"away", "Away", "", ""},
    }};
    return entries;
}

const std::array<const char*, 4>& count_button_keys()
{
    static const std::array<const char*, 4> keys{"online", "offline", "incident", "active"};
    return keys;
}

QString count_button_initial_text(const QString& label)
{
    return label + QStringLiteral(": 0");
}

QString count_button_text(const QString& label, long long count)
{
    return label + QStringLiteral("  \u00B7  ") + QString::number(count);
}

QString device_summary_text(const DeviceSummaryCounts& c)
{
    return QStringLiteral("%1/%2 shown | %3 online | %4 active | %5 config OK | %6 incidents")
        .arg(c.visible)
        .arg(c.total)
        .arg(c.online)
        .arg(c.active)
        .arg(c.config_ok)
        .arg(c.incidents);
}

QString empty_state_text(long long total)
{
    if (total == 0)
        return QStringLiteral("No PCs found\nUse Find PCs to search a lab or subnet.");
    return QStringLiteral("No PCs match the current filters\nClear filters or choose another lab.");
}

long long count_for_key(const QString& key, const DeviceSummaryCounts& c)
{
    if (key == QLatin1String("online"))
        return c.online;
    if (key == QLatin1String("offline"))
        return std::max(c.total - c.online, 0LL);
    if (key == QLatin1String("incident"))
        return c.incidents;
    if (key == QLatin1String("active"))
        return c.active;
    return 0;
}

namespace {

// A present, non-null member as text; else the default.
QString member_text_or(const Json& row, std::string_view key, const QString& fallback)
{
    const Json* v = protocol::find_member(row, key);
    if (!v || v->is_null())
        return fallback;
    return text_of(*v);
}

} // namespace

QString incident_row_text(const Json& row)
{
    const QString time = member_text_or(row, "time", QStringLiteral("--:--:--"));
    const QString device = member_text_or(row, "device", QStringLiteral("Unknown"));
    const QString level = member_text_or(row, "level", QStringLiteral("info")).toUpper();
    const QString text = member_text_or(row, "text", QStringLiteral("Incident detected"));
    return QStringList{time, device, level, text}.join(QStringLiteral(" | "));
}

QString incident_row_device(const Json& row)
{
    return member_text_or(row, "device", QString());
}

QString incident_row_detail(const Json& row)
{
    return member_text_or(row, "detail", QString());
}

QString selected_summary_text(long long selected)
{
    return QStringLiteral("%1 selected").arg(selected);
}

int reflow_available_width(int tab_width)
{
    return std::max(tab_width - 80, 360);
}

bool tools_in_one_row(int available)
{
    return available >= 1050;
}

int count_button_columns(int available)
{
    return std::max(2, std::min(6, available / 145));
}

int quick_action_columns(int available)
{
    return std::max(2, std::min(11, available / 125));
}

int columns_that_fit(int width, int widest, int spacing, int columns)
{
    const int fitting = (width + spacing) / std::max(widest + spacing, 1);
    return std::max(1, std::min(columns, fitting));
}

CardGrid device_card_grid(int viewport_width)
{
    const int w = std::max(viewport_width - 16, 210);
    const int columns = std::max(1, w / 210);
    const int card_width = std::max(210, std::min(260, w / columns));
    return {columns, card_width};
}

} // namespace tarnwick::monitor
