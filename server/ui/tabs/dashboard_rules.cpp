#include "server/ui/tabs/dashboard_rules.h"

namespace tarnwick::monitor {

const std::array<DashboardMetric, 6>& dashboard_metrics()
{
    static const std::array<DashboardMetric, 6> metrics{{
        {"online", "Online", "Reachable devices"},
        {"offline", "Offline", "Devices needing attention"},
        {"incidents", "Incidents", "Active alerts to review"},
        {"locked", "Locked", "Restricted workstations"},
        {"sessions", "Sessions", "Currently running sessions"},
        {"labs", "Labs", "Configured device groups"},
    }};
    return metrics;
}

QString metric_card_tooltip(const QString& title)
{
    return QStringLiteral("Open ") + title.toLower();
}

QString connection_detail_text(long long online, long long offline, long long incidents)
{
    return QStringLiteral("%1 online, %2 offline, %3 active incidents").arg(online).arg(offline).arg(incidents);
}

QString session_detail_text(const QString& detail, bool active)
{
    if (!detail.isEmpty())
        return detail;
    return active ? QStringLiteral("Session controls are active")
                  : QStringLiteral("Start a session to apply timed controls");
}

} // namespace tarnwick::monitor
