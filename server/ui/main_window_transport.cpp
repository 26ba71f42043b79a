#include "server/ui/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "protocol/json_access.h"
#include "server/app/inbound_traffic.h"
#include "server/app/value_rules.h"
#include "server/config/tcp_settings.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/main_window_concern_adapters.h"
#include "server/ui/screen_viewer_window.h"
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
    // The inbound traffic, each signal to its handler.
    using Handler = void (MainWindow::*)(const Json&);
    auto forward = [this, worker, current](auto signal, Handler handler) {
        connect(
            worker, signal, this,
            [this, current, handler](const Json& payload) {
                if (current())
                    (this->*handler)(payload);
            },
            Qt::QueuedConnection);
    };
    forward(&TransportWorker::client_identified, &MainWindow::handle_tcp_client_identified);
    forward(&TransportWorker::client_disconnected, &MainWindow::handle_tcp_client_disconnected);
    forward(&TransportWorker::status_received, &MainWindow::handle_tcp_status);
    forward(&TransportWorker::reply_received, &MainWindow::handle_tcp_reply);
    forward(&TransportWorker::event_received, &MainWindow::handle_tcp_event);
    forward(&TransportWorker::file_saved, &MainWindow::handle_tcp_file_saved);
    forward(&TransportWorker::file_error, &MainWindow::handle_tcp_file_error);
    forward(&TransportWorker::heartbeat_received, &MainWindow::handle_tcp_heartbeat);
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
        inbound_traffic().transport_online();
        return;
    }
    timer->stop();
    device_records->set_transport_running(false);
    inbound_traffic().transport_offline();
}

void MainWindow::update_connections()
{
    inbound_traffic().update_connections(transport_running());
}

QString MainWindow::_server_status_text() const
{
    return QString::fromStdString(InboundTraffic::server_status_text(tcp_settings));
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
    inbound_traffic().handle_tcp_worker_error(text.toStdString());
}

WindowConcerns& MainWindow::concern_faces()
{
    if (!concern_faces_)
        concern_faces_ = std::make_shared<WindowConcerns>(*this, desired_state_concern());
    return *concern_faces_;
}

InboundTraffic& MainWindow::inbound_traffic()
{
    if (!inbound_traffic_) {
        WindowConcerns& faces = concern_faces();
        OperationTracker& tracker = operation_tracker();
        inbound_traffic_ = std::make_shared<InboundTraffic>(
            InboundConcerns{faces.devices, faces.incidents, faces.sessions, faces.sessions, faces.desired, faces.views},
            tracker, *operation_banner_output, *this, *this, clock_);
    }
    return *inbound_traffic_;
}

void MainWindow::handle_tcp_client_identified(const Json& client)
{
    // A PC that kept refusing the configuration gets a fresh start when it comes back.
    const std::string name = InboundTraffic::connection_name(client);
    if (!name.empty() && desired_state)
        desired_state->device_connected(name);
    inbound_traffic().handle_tcp_client_identified(client);
}

void MainWindow::handle_tcp_client_disconnected(const Json& client)
{
    inbound_traffic().handle_tcp_client_disconnected(client);
}

void MainWindow::handle_tcp_status(const Json& payload)
{
    inbound_traffic().handle_tcp_status(payload);
}

void MainWindow::handle_tcp_reply(const Json& payload)
{
    inbound_traffic().handle_tcp_reply(payload);
    current_operation_id = operation_tracker().current_operation_id();
}

void MainWindow::handle_tcp_event(const Json& payload)
{
    inbound_traffic().handle_tcp_event(payload);
    current_operation_id = operation_tracker().current_operation_id();
}

void MainWindow::handle_tcp_file_saved(const Json& payload)
{
    InboundTraffic& inbound = inbound_traffic();
    inbound.handle_tcp_file_saved(payload);
    latest_screenshots = inbound.latest_screenshots();
}

void MainWindow::handle_tcp_file_error(const Json& payload)
{
    inbound_traffic().handle_tcp_file_error(payload);
}

void MainWindow::handle_tcp_heartbeat(const Json& payload)
{
    inbound_traffic().handle_tcp_heartbeat(payload);
}

// --- the concerns' faces ---

const DeviceRecordMap& WindowDeviceRecords::devices() const
{
    return w_.devices();
}

void WindowDeviceRecords::upsert_device(const std::string& pc_name, const Json& state)
{
    w_.upsert_device(pc_name, state);
}

void WindowDeviceRecords::set_device_online(const std::string& pc_name, bool online)
{
    w_.set_device_online(pc_name, online);
}

void WindowDeviceRecords::note_heartbeat(const std::string& pc_name, const Json& state)
{
    w_.note_heartbeat(pc_name, state);
}

void WindowDeviceRecords::update_device_health()
{
    w_.update_device_health();
}

void WindowDeviceRecords::schedule_device_map_refresh()
{
    w_.schedule_device_map_refresh(merge_refresh_delay_ms);
}

void WindowDeviceRecords::update_selected_device_details()
{
    w_.update_selected_device_details();
}

std::string WindowDeviceRecords::device_lab(const std::string& pc_name) const
{
    const Json* record = w_.records().find(pc_name);
    const Json state = record ? protocol::object_or_empty(*record, "state") : Json::object();
    return monitor::device_lab(pc_name, state).toStdString();
}

void WindowIncidents::handle_security_event(const std::string& topic, const std::string& payload, const Json& record)
{
    w_.handle_security_event(topic, payload, record);
}

Json WindowIncidents::clear_incident(const Json& target)
{
    Json cleared = Json::array();
    for (const std::string& name : w_.incidents().clear_incident(target))
        cleared.push_back(name);
    return cleared;
}

void WindowSessions::handle_session_event(const std::string& topic, const std::string& payload, const Json& record)
{
    w_.handle_session_event(topic, payload, record);
}

void WindowSessions::handle_session_end_requested(const Json& record)
{
    w_.handle_session_end_requested(record);
}

void WindowSessions::handle_session_restore_request(const Json& record)
{
    w_.handle_session_restore_request(record, record.dump());
}

void WindowSessions::prune_expired_sessions(bool send_end)
{
    w_.prune_expired_sessions(send_end);
}

void WindowSessions::save_attendance_event(const Json& record, const std::string& payload)
{
    w_.save_attendance_event(record, payload);
}

void WindowSessions::handle_session_submission(const Json& record, const std::string& payload)
{
    w_.handle_session_submission(record, payload);
}

void WindowInboundViews::refresh_dashboard()
{
    w_.update_dashboard();
}

bool WindowInboundViews::show_screen_frame(const std::string& pc_name, const QByteArray& data, const std::string& time)
{
    auto it = w_.screen_viewers.find(pc_name);
    if (it == w_.screen_viewers.end() || it->second.isNull())
        return false;
    it->second->set_frame(data, QString::fromStdString(time));
    return true;
}

bool WindowInboundViews::show_screen_preview(const std::string& pc_name, const std::string& path,
                                             const std::string& time)
{
    auto it = w_.screen_viewers.find(pc_name);
    if (it == w_.screen_viewers.end() || it->second.isNull())
        return false;
    it->second->set_preview(QString::fromStdString(path), QString::fromStdString(time));
    return true;
}

} // namespace tarnwick::monitor
