#include "server/ui/main_window.h"

#include <QFrame>
#include <QLabel>
#include <QTabWidget>

#include "server/config/monitor_store.h"
#include "server/ui/tabs/session_tab.h"

namespace tarnwick::monitor {

void MainWindow::load_active_sessions()
{
    try {
        const Json stored = settings->load_sessions();
        active_sessions = stored.is_object() ? stored : Json::object();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Active session could not be loaded: ") + QString::fromStdString(e.what()));
    }
}

void MainWindow::save_active_sessions()
{
    settings->save_sessions(active_sessions);
}

void MainWindow::on_session_tick()
{
    update_dashboard();
}

SessionTimerSummary MainWindow::session_timer_summary() const
{
    return {QStringLiteral("No active sessions"), QString(), false};
}

void MainWindow::update_session_progress()
{
    tab_session->set_active_session(0, 0, 0, 0);
}

void MainWindow::update_session_indicator(const SessionTimerSummary& summary)
{
    if (!session_banner || !tabs)
        return;
    if (summary.active) {
        session_banner_detail_lbl->setText(summary.label + QStringLiteral(" remaining - ") + summary.detail);
        session_banner->show();
        setWindowTitle(QStringLiteral("[SESSION] ") + base_window_title);
        tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: 1px solid #1BA784; }QTabBar::tab:selected { "
                                           "background: #1BA784; color: #031A14; font-weight: bold; }"));
        return;
    }
    session_banner->hide();
    setWindowTitle(base_window_title);
    tabs->setStyleSheet(QString());
}

void MainWindow::start_session_for_device_scope() {}

void MainWindow::end_session_for_device_scope() {}

} // namespace tarnwick::monitor
