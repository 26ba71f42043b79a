// Tarnwick TCP Agent: builds the agent's parts in a fixed order, wires them, puts the agent in the
// tray and runs until a password-protected quit or a request to end the process.
// Usage: tarnwick-agent [--settings PATH]

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/config/provisioning.h"
#include "agent/config/sqlite_config_manager.h"
#include "agent/config/tcp_settings.h"
#include "agent/core/sqlite_config_database.h"
#include "agent/shell/agent_log.h"
#include "agent/shell/agent_paths.h"
#include "agent/shell/agent_runtime.h"
#include "agent/shell/exception_logging.h"
#include "agent/shell/monitor_targets.h"
#include "agent/shell/single_instance_lock.h"
#include "agent/shell/watchdog.h"
#include "agent/ui/agent_application.h"
#include "agent/ui/agent_program.h"
#include "agent/ui/attendance_window.h"
#include "agent/ui/block_screen.h"
#include "agent/ui/drop_point_window.h"
#include "agent/ui/session_submission.h"
#include "agent/ui/status_window.h"
#include "agent/ui/window_utils.h"
#include "agent/workers/app_worker.h"
#include "agent/workers/browser_worker.h"
#include "agent/workers/updater.h"
#include "agent/workers/usb_worker.h"
#include "platform/socket.h"
#include "platform/termination_signals.h"
#include "protocol/json_access.h"

using namespace tarnwick;
using namespace tarnwick::agent;

namespace {

std::optional<std::filesystem::path> settings_argument(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--settings")
            return std::filesystem::path(argv[i + 1]);
    return std::nullopt;
}

Json with_version(Json settings, const std::string& version)
{
    if (!settings.is_object())
        settings = Json::object();
    settings["version"] = version;
    return settings;
}

int run_agent(int& argc, char** argv)
{
    // 1. One agent per logon session; a second one ends at once and creates nothing.
    if (!acquire_single_instance_lock())
        return 0;

    // 2-3.
    AgentApplication app(argc, argv);
    // Declared right after the application so that it goes first on every way out.
    TrayIconOwner tray;
    install_exception_logging();
    // The agent lives in the tray: closing a window or dialog never ends it.
    app.setQuitOnLastWindowClosed(false);

    const QString program_dir = agent_program_dir();
    const QString root_dir = QFileInfo(program_dir).absolutePath();
    const QString icon_path = program_dir + QStringLiteral("/assets/icons/tarnwick-agent.svg");

    // A token the installer wrote in a form the agent cannot read would leave every monitor
    // refused without saying why.
    try {
        load_provisioning();
    } catch (const ProvisioningError& e) {
        const std::string line = std::string("Agent not started: ") + e.what();
        log_agent(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }

    // 4.
    if (QFileInfo::exists(icon_path))
        app.setWindowIcon(QIcon(icon_path));

    // 5.
    SQLiteConMan& database = SQLiteConMan::instance(agent_database_path().toStdString());
    SQLiteConfigDatabase controller_database(database);

    // 6-7.
    const QString qss = extract_qss(database.get_ui_asset("default_theme"), program_dir);
    app.setStyleSheet(qss);
    const UiAssetBundle assets = build_ui_assets(&database, qss);

    // 8.
    Json app_settings = database.get_app_config();
    const QString version = load_project_version(
        root_dir, QString::fromStdString(protocol::string_or(app_settings, "version")), QStringLiteral("dev"));
    app_settings = with_version(std::move(app_settings), version.toStdString());

    // 9.
    const Json tcp = load_tcp_settings(settings_argument(argc, argv));
    const std::string pc_name = platform::host_name();
    const std::string mode = protocol::string_or(tcp, "connection_mode", "listen");

    // 10.
    Json targets = Json::array();
    if (mode != "listen") {
        targets = resolve_monitor_targets(tcp, DiscoverySearch{});
        log_agent("Starting agent. Target monitors: " + monitor_targets_text(targets));
    } else {
        log_agent("Starting agent listener on " + protocol::string_or(tcp, "listen_host") + ":" +
                  std::to_string(protocol::get_int(tcp, "server_port").value_or(DEFAULT_SERVER_PORT)));
    }

    // 11. Built switched off: a worker reports only after the controller switches it on.
    UUSB usb(database.get_usb_config());
    UAPP app_worker(database.get_app_monitor_config());
    UBROWSER browser(database.get_browser_monitor_config());
    usb.off();
    app_worker.off();
    browser.off();

    // 12.
    UUPDATER updater(with_version(database.get_updater_config(), version.toStdString()), program_dir);

    // 13.
    UBLOCKSCREEN lock_screen(assets);
    USTATUSWINDOW status_window(assets, app_settings);
    UATTENDANCEWINDOW attendance_window(Json{{"attendance_window_runtime", 60}, {"presence_idle_threshold", 120}});
    DropPointWindow drop_point;

    // 14-17. The runtime builds the transport for the mode, the controller and the router.
    AgentRuntimeSettings runtime_settings;
    runtime_settings.tcp_settings = tcp;
    runtime_settings.pc_name = pc_name;
    runtime_settings.version = version.toStdString();
    runtime_settings.capabilities.assign(std::begin(AGENT_CAPABILITIES), std::end(AGENT_CAPABILITIES));
    runtime_settings.monitor_targets = targets;
    runtime_settings.heartbeat_interval_seconds = 3;
    AgentRuntime runtime(std::move(runtime_settings));
    runtime.set_usb_worker(&usb, {[&usb] { usb.start(); }, [&usb] { usb.stop(); }});
    runtime.set_app_worker(&app_worker, {[&app_worker] { app_worker.start(); }, [&app_worker] { app_worker.stop(); }});
    runtime.set_browser_worker(&browser, {[&browser] { browser.start(); }, [&browser] { browser.stop(); }});
    runtime.set_lock_screen(&lock_screen);
    runtime.set_updater(&updater);
    runtime.set_database(&controller_database);
    LocalAgentController* controller = &runtime.controller();
    controller->pending_session_submission = nullptr;
    controller->pending_session_attendance = nullptr;
    runtime.router();

    // 18. Everything the controller tells a window crosses to the GUI thread.
    const auto queued = Qt::QueuedConnection;
    QObject::connect(controller, &LocalAgentController::lock_requested, &lock_screen, &UBLOCKSCREEN::show_lock_screen,
                     queued);
    QObject::connect(
        controller, &LocalAgentController::unlock_requested, &lock_screen, [&lock_screen] { lock_screen.hide(); },
        queued);
    QObject::connect(controller, &LocalAgentController::show_status_requested, &status_window, &QWidget::show, queued);
    QObject::connect(controller, &LocalAgentController::hide_status_requested, &status_window, &QWidget::hide, queued);
    QObject::connect(controller, &LocalAgentController::tcp_state_requested, &status_window,
                     &USTATUSWINDOW::set_connection_state_int, queued);
    QObject::connect(
        controller, &LocalAgentController::drop_point_requested, &drop_point,
        [&drop_point, controller](const Json& params) { show_drop_point(&drop_point, controller, params); }, queued);
    QObject::connect(controller, &LocalAgentController::status_content_requested, &status_window,
                     &USTATUSWINDOW::set_content, queued);
    QObject::connect(controller, &LocalAgentController::session_status_requested, &status_window,
                     &USTATUSWINDOW::set_session, queued);
    QObject::connect(
        controller, &LocalAgentController::attendance_requested, &attendance_window,
        [&attendance_window](const Json& prompt) { show_attendance_window(&attendance_window, prompt); }, queued);
    QObject::connect(&lock_screen, &UBLOCKSCREEN::unlock_completed, controller,
                     &LocalAgentController::blockscreen_unlocked);
    // The submission flow: a capture goes to the monitors, or into the waiting submission.
    ControllerSubmissionPort submission_port(controller);
    SessionSubmission submission(&submission_port, &status_window, &attendance_window, &drop_point);
    QObject::connect(&attendance_window, &UATTENDANCEWINDOW::attendance_captured, &submission,
                     &SessionSubmission::handle_attendance_captured, Qt::DirectConnection);
    QObject::connect(&attendance_window, &UATTENDANCEWINDOW::attendance_captured, &submission,
                     &SessionSubmission::continue_session_submission, Qt::DirectConnection);
    QObject::connect(&status_window, &USTATUSWINDOW::session_submit_requested, &submission,
                     &SessionSubmission::start_session_submission, queued);
    QObject::connect(controller, &LocalAgentController::session_status_requested, &submission,
                     &SessionSubmission::session_changed, queued);
    QObject::connect(&usb, &UUSB::inserted, controller, &LocalAgentController::usb_inserted);
    QObject::connect(&usb, &UUSB::removed, controller, &LocalAgentController::usb_removed);
    QObject::connect(&app_worker, &UAPP::blocked_app_started, controller, &LocalAgentController::blocked_app_started);
    QObject::connect(&browser, &UBROWSER::tab_blocked, controller, &LocalAgentController::tab_blocked);
    const auto report_data = [](const Json& report) {
        return report.is_object() && report.contains("data") ? report["data"] : Json(nullptr);
    };
    QObject::connect(
        &app_worker, &UAPP::heartbeat, &status_window,
        [&status_window, report_data](const Json& report) { status_window.set_app_state(report_data(report)); },
        queued);
    QObject::connect(
        &browser, &UBROWSER::heartbeat, &status_window,
        [&status_window, report_data](const Json& report) { status_window.set_browser_state(report_data(report)); },
        queued);
    QObject::connect(
        &usb, &UUSB::heartbeat, &status_window,
        [&status_window, report_data](const Json& report) { status_window.set_usb_state(report_data(report)); },
        queued);
    const auto update_event = [controller](const char* status) {
        return
            [controller, status](const Json& report) { controller->publish_update_event(status, signal_data(report)); };
    };
    QObject::connect(&updater, &UUPDATER::started, controller, update_event("started"), Qt::DirectConnection);
    QObject::connect(&updater, &UUPDATER::checking, controller, update_event("checking"), Qt::DirectConnection);
    QObject::connect(&updater, &UUPDATER::available, controller, update_event("available"), Qt::DirectConnection);
    QObject::connect(&updater, &UUPDATER::downloaded, controller, update_event("downloaded"), Qt::DirectConnection);
    QObject::connect(&updater, &UUPDATER::updated, controller, update_event("updated"), Qt::DirectConnection);
    QObject::connect(&updater, &UUPDATER::complete, controller, update_event("complete"), Qt::DirectConnection);
    QObject::connect(&updater, &UUPDATER::error, controller, update_event("error"), Qt::DirectConnection);

    // 19. The runtime sets the transport callbacks: connection state, errors to the log, routing.

    // 20. Orderly stop, once, when the application is about to quit.
    bool stopped = false;
    const auto shutdown = [&] {
        if (stopped)
            return;
        stopped = true;
        log_agent("Stopping agent");
        if (tray.get())
            tray.get()->hide();
        runtime.stop();
        release_single_instance_lock();
        log_agent("Agent stopped");
        QCoreApplication::exit(0);
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, shutdown);

    // A request to end the process takes the same path, from the event loop.
    const int signal_fd = platform::install_termination_pipe();
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (signal_fd >= 0) {
        signal_notifier = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &app, [signal_fd] {
            const int number = platform::read_termination_pipe(signal_fd);
            log_agent("Received signal " + std::to_string(number) + ", stopping agent");
            // Not quit(): that asks every window to close first, and the lock screen, the
            // status window and the attendance form refuse, which would cancel the stop.
            QCoreApplication::exit(0);
        });
    }

    // 21-22.
    for (QWidget* window : {static_cast<QWidget*>(&lock_screen), static_cast<QWidget*>(&status_window),
                            static_cast<QWidget*>(&attendance_window)}) {
        window->winId();
        remove_from_taskbar(window->windowHandle());
    }
    lock_screen.hide();
    attendance_window.hide();
    status_window.hide();

    // 23.
    tray.reset(create_tray_icon(&app, &status_window, app_settings, icon_path,
                                [&app_settings, &database] { quit_with_password(app_settings, &database); }));
    if (!tray.get())
        log_agent(signal_fd >= 0 ? "No system tray: end the agent with SIGTERM, SIGINT or SIGHUP"
                                 : "No system tray: end the agent by ending its process");

    // 24-26. Workers, then the transport, then discovery and the updater.
    runtime.start();

    // 27.
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    return run_entrypoint(argc, argv, run_agent);
}
