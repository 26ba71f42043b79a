#include "server/ui/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "protocol/json_access.h"
#include "server/app/value_rules.h"
#include "server/config/tcp_settings.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/style_refresh.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/conn_tab.h"

namespace tarnwick::monitor {

void MainWindow::configure_tcp_client_thread()
{
    ++tcp_worker_generation;
    if (tcp_server)
        retire_tcp_thread(std::move(tcp_server));
    DispatcherOptions dispatcher;
    dispatcher.data_folder = std::filesystem::path((data_dir_ + QStringLiteral("/data")).toStdU16String());
    tcp_server = std::make_unique<TCPClientThread>(
        protocol::string_or(tcp_settings, "auth_token"), protocol::string_or(tcp_settings, "monitor_id"),
        protocol::string_or(tcp_settings, "monitor_name"), options_.hub_options, dispatcher);
}

void MainWindow::retire_tcp_thread(std::unique_ptr<TCPClientThread> old)
{
    // A thread stopped just before (settings being applied) has had its wait already.
    if (old->worker()->is_running())
        old->stop();
    else
        old->quit();
    if (!old->isRunning()) {
        // Deleted on a later turn of the event loop, never inside one of its own notifications.
        old.release()->deleteLater();
        return;
    }
    TCPClientThread* raw = old.get();
    retired_tcp_threads.push_back(std::move(old));
    connect(raw, &QThread::finished, this, [this, raw] {
        auto it = std::find_if(retired_tcp_threads.begin(), retired_tcp_threads.end(),
                               [raw](const auto& t) { return t.get() == raw; });
        if (it == retired_tcp_threads.end())
            return;
        it->release()->deleteLater();
        retired_tcp_threads.erase(it);
    });
}

void MainWindow::connect_tcp_worker_signals()
{
    TransportWorker* worker = tcp_server ? tcp_server->worker() : nullptr;
    if (!worker || worker == _connected_tcp_worker)
        return;
    // What a replaced worker still sends is dropped: its late "stopped" must not take the fresh
    // transport offline.
    const unsigned long long generation = tcp_worker_generation;
    auto current = [this, generation] { return generation == tcp_worker_generation; };
    connect(
        worker, &TransportWorker::started, this,
        [this, current](const Json&) {
            if (current())
                handle_tcp_worker_started();
        },
        Qt::QueuedConnection);
    connect(
        worker, &TransportWorker::stopped, this,
        [this, current](const Json&) {
            if (current())
                handle_tcp_worker_stopped();
        },
        Qt::QueuedConnection);
    connect(
        worker, &TransportWorker::error, this,
        [this, current](const QString& text) {
            if (current())
                handle_tcp_worker_error(text);
        },
        Qt::QueuedConnection);
    connect(
        worker, &TransportWorker::file_progress, this,
        [this, current](const Json& progress) {
            if (current())
                tab_collect->update_transfer_progress(progress);
        },
        Qt::QueuedConnection);
    connect(
        worker, &TransportWorker::command_sent, this,
        [this, current](const Json& record) {
            if (current())
                handle_command_sent(record);
        },
        Qt::QueuedConnection);
    _connected_tcp_worker = worker;
}

void MainWindow::apply_tcp_settings(const Json& settings_in, bool restart)
{
    const bool was_running = transport_running();
    if (was_running) {
        tcp_server->stop();
        // The stopped worker's own notice is dropped once its thread is replaced.
        update_status(false);
    }

    Json to_save = settings_in.is_object() ? settings_in : Json::object();
    to_save["monitor_id"] = protocol::string_or(tcp_settings, "monitor_id");
    to_save["monitor_name"] = protocol::string_or(tcp_settings, "monitor_name");
    Json saved;
    try {
        saved = save_tcp_settings(to_save, *settings);
    } catch (const std::exception& e) {
        const QString error = QString::fromStdString(e.what());
        append_log(QStringLiteral("TCP settings save failed: ") + error);
        prompter().warning("TCP Settings", "Could not save TCP settings:\n" + error.toStdString());
        return;
    }
    // The scan values come from the preferences; a connection save does not drop them.
    for (const char* key : {"agent_port", "scan_timeout_ms"})
        if (!saved.contains(key) && tcp_settings.contains(key))
            saved[key] = tcp_settings[key];
    tcp_settings = saved;
    tab_conn->apply_settings(tcp_settings);

    configure_tcp_client_thread();
    for (auto it = discovered_devices.begin(); it != discovered_devices.end(); ++it)
        tcp_server->worker()->add_device(it.value());
    connect_tcp_worker_signals();
    if (restart && was_running)
        tcp_server->start();
}

void MainWindow::toggle_conn()
{
    if (!transport_running()) {
        show_operation(QStringLiteral("Starting TCP connections..."), _server_status_text(), QStringLiteral("info"), 0);
        try {
            save_persistent_settings();
        } catch (const std::exception& e) {
            append_log(QStringLiteral("Settings save failed: ") + QString::fromStdString(e.what()));
        }
        tab_conn->set_connection_state(QStringLiteral("connecting"), text_of(tcp_settings, "host"));
        tcp_server->start();
        return;
    }
    show_operation(QStringLiteral("Stopping TCP connections..."), QStringLiteral("Disconnecting monitor transport."),
                   QStringLiteral("warning"), 0);
    tcp_server->stop();
    update_status(false);
}

void MainWindow::auto_connect_tcp()
{
    if (transport_running())
        return;
    append_log("Starting outbound TCP connections...");
    show_operation(QStringLiteral("Starting TCP connections..."), QStringLiteral("Auto-starting monitor transport."),
                   QStringLiteral("info"), 0);
    toggle_conn();
}

void MainWindow::update_status(bool connected)
{
    sidebar_connection->setText(connected ? QStringLiteral("● TCP Ready") : QStringLiteral("● TCP Offline"));
    set_style_property(sidebar_connection, "online", connected);
    update_dashboard();
    tab_conn->set_connection_state(connected ? QStringLiteral("connected") : QStringLiteral("offline"));
    tab_conn->btn_connect->setText(connected ? QStringLiteral("DISCONNECT") : QStringLiteral("CONNECT"));
    set_style_property(tab_conn->btn_connect, "status", connected ? QStringLiteral("on") : QStringLiteral("off"));
    if (connected) {
        device_records->set_transport_running(true);
        timer->start(15000);
        send_command("ALL", "get_status");
        show_operation(QStringLiteral("TCP transport ready"),
                       QStringLiteral("Ready to connect to discovered Tarnwick agents."), QStringLiteral("success"),
                       3000);
        append_log("TCP server online. Listening for Tarnwick devices.");
        return;
    }
    timer->stop();
    device_records->set_transport_running(false);
    update_device_health();
    show_operation(QStringLiteral("TCP server offline"), QStringLiteral("Agent communication is stopped."),
                   QStringLiteral("warning"), 3000);
    append_log("TCP server offline.");
}

void MainWindow::update_connections()
{
    if (transport_running())
        send_command("ALL", "get_status");
}

QString MainWindow::_server_status_text() const
{
    return QStringLiteral("Agent port: %1 | Outbound Monitor connections").arg(text_of(tcp_settings, "port"));
}

bool MainWindow::transport_running() const
{
    return tcp_server && tcp_server->isRunning();
}

void MainWindow::handle_tcp_worker_started()
{
    update_status(true);
}

void MainWindow::handle_tcp_worker_stopped()
{
    update_status(false);
}

void MainWindow::handle_tcp_worker_error(const QString& text)
{
    append_log(QStringLiteral("TCP error: ") + text);
}

} // namespace tarnwick::monitor
