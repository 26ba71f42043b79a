#include "server/ui/main_window.h"

#include <QAction>
#include <QThread>
#include <QTimer>

#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"

namespace tarnwick::monitor {

void MainWindow::load_lab_definitions()
{
    try {
        const Json stored = settings->load_labs();
        saved_labs = stored.is_object() ? stored : Json::object();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Saved labs could not be loaded: ") + QString::fromStdString(e.what()));
    }
    update_lab_actions();
}

void MainWindow::save_lab_definitions()
{
    settings->save_labs(saved_labs);
}

void MainWindow::update_lab_actions()
{
    const bool any = !saved_labs.empty();
    if (rescan_lab_action)
        rescan_lab_action->setEnabled(any);
    if (delete_lab_action)
        delete_lab_action->setEnabled(any);
}

void MainWindow::configure_routine_scans()
{
    if (!routine_scan_timer)
        return;
    if (network_scan_interval_seconds > 0)
        routine_scan_timer->start(60000);
    else
        routine_scan_timer->stop();
}

void MainWindow::check_routine_network_scan() {}

void MainWindow::cancel_routine_scan()
{
    if (routine_scan_thread)
        routine_scan_thread->requestInterruption();
}

void MainWindow::open_discovery_dialog(const QString&) {}

void MainWindow::rescan_saved_lab() {}

void MainWindow::reconnect_offline_agents()
{
    if (tcp_server)
        tcp_server->worker()->reconnect_offline();
}

void MainWindow::delete_saved_lab() {}

} // namespace tarnwick::monitor
