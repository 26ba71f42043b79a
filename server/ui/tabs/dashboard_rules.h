#pragma once

// The dashboard's texts, without widgets.

#include <QString>

#include <array>

namespace tarnwick::monitor {

struct DashboardMetric {
    const char* key;
    const char* title;
    const char* description;
};
// The six cards in grid order (three columns, two rows).
const std::array<DashboardMetric, 6>& dashboard_metrics();

// "Open " and the title in lower case.
QString metric_card_tooltip(const QString& title);
// "{online} online, {offline} offline, {incidents} active incidents"
QString connection_detail_text(long long online, long long offline, long long incidents);
// The detail, else the default for the session state.
QString session_detail_text(const QString& detail, bool active);

// The recent-activity list keeps this many lines, newest first.
constexpr int recent_event_limit = 20;

} // namespace tarnwick::monitor
