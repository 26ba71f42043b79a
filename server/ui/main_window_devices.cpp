#include "server/ui/main_window.h"

#include <QFrame>
#include <QTimer>

#include "server/app/value_rules.h"

namespace tarnwick::monitor {

void MainWindow::schedule_device_map_refresh(int delay_ms)
{
    if (device_map_refresh_timer)
        device_map_refresh_timer->start(delay_ms);
}

void MainWindow::refresh_device_map() {}

void MainWindow::hide_incident_alert()
{
    if (incident_alert_timer)
        incident_alert_timer->stop();
    if (incident_banner)
        incident_banner->hide();
    current_incident_alert_target.clear();
}

QString MainWindow::device_lab(const QString& pc_name, const Json& state)
{
    const QString named =
        first_non_empty(state, {"lab", "Lab", "room", "Room", "classroom", "site", "location"}).trimmed();
    if (!named.isEmpty())
        return named;
    for (const QChar separator : {QLatin1Char('-'), QLatin1Char('_')}) {
        const int at = pc_name.indexOf(separator);
        if (at >= 0) {
            const QString part = pc_name.left(at).trimmed();
            return part.isEmpty() ? QStringLiteral("Unassigned") : part;
        }
    }
    return QStringLiteral("Unassigned");
}

} // namespace tarnwick::monitor
