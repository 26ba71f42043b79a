#include "server/ui/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <utility>
#include <vector>

#include "protocol/json_access.h"
#include "server/app/inbound_traffic.h"
#include "server/app/transport_binding.h"
#include "server/app/transport_control.h"
#include "server/app/value_rules.h"
#include "server/config/tcp_settings.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/main_window_concern_adapters.h"
#include "server/ui/screen_viewer_window.h"
#include "server/ui/style_refresh.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/conn_tab.h"

namespace tarnwick::monitor {

TCPClientThread* MainWindow::tcp_server() const
{
    return tcp_binding ? dynamic_cast<TCPClientThread*>(tcp_binding->thread()) : nullptr;
}

TransportControlHooks MainWindow::transport_control_hooks()
{
    TransportControlHooks hooks;
    hooks.save_tcp_settings = [this](const Json& s) { return monitor::save_tcp_settings(s, *settings); };
    hooks.apply_connection_fields = [this](const Json& s) {
        if (tab_conn)
            tab_conn->apply_settings(s);
    };
    hooks.save_persistent_settings = [this] { save_persistent_settings(); };
    hooks.set_connection_state = [this](const std::string& state, const std::string& detail) {
        if (tab_conn)
            tab_conn->set_connection_state(QString::fromStdString(state), QString::fromStdString(detail));
    };
    hooks.update_status = [this](bool online) { update_status(online); };
    hooks.discovered_devices = [this] {
        std::vector<Json> found;
        for (auto it = discovered_devices.begin(); it != discovered_devices.end(); ++it)
            found.push_back(it.value());
        return found;
    };
    hooks.make_thread = [this](const Json& s) -> std::unique_ptr<TransportThread> {
        DispatcherOptions dispatcher;
        dispatcher.data_folder = std::filesystem::path((data_dir_ + QStringLiteral("/data")).toStdU16String());
        auto fresh = std::make_unique<TCPClientThread>(
            protocol::string_or(s, "auth_token"), protocol::string_or(s, "monitor_id"),
            protocol::string_or(s, "monitor_name"), options_.hub_options, dispatcher);
        // A session that is running keeps receiving its submissions on the fresh transport.
        apply_session_submission_dir(*fresh->worker());
        return fresh;
    };
    return hooks;
}

void MainWindow::configure_tcp_client_thread()
{
    tcp_control->configure_tcp_client_thread();
}

void MainWindow::connect_tcp_worker_signals()
{
    // The binding re-emits whatever worker is current, so its signals are connected once.
    if (tcp_signals_connected)
        return;
    tcp_signals_connected = true;
    TransportBinding* b = tcp_binding.get();
    connect(b, &TransportBinding::started, this, [this](const Json&) { handle_tcp_worker_started(); });
    connect(b, &TransportBinding::stopped, this, [this](const Json&) { handle_tcp_worker_stopped(); });
    connect(b, &TransportBinding::error, this, [this](const QString& text) { handle_tcp_worker_error(text); });
    connect(b, &TransportBinding::client_identified, this, &MainWindow::handle_tcp_client_identified);
    connect(b, &TransportBinding::client_disconnected, this, &MainWindow::handle_tcp_client_disconnected);
    connect(b, &TransportBinding::status_received, this, &MainWindow::handle_tcp_status);
    connect(b, &TransportBinding::reply_received, this, &MainWindow::handle_tcp_reply);
    connect(b, &TransportBinding::event_received, this, &MainWindow::handle_tcp_event);
    connect(b, &TransportBinding::command_sent, this, &MainWindow::handle_command_sent);
    connect(b, &TransportBinding::file_progress, tab_collect, &CollectTab::update_transfer_progress);
    connect(b, &TransportBinding::file_saved, this, &MainWindow::handle_tcp_file_saved);
    connect(b, &TransportBinding::file_error, this, &MainWindow::handle_tcp_file_error);
    connect(b, &TransportBinding::heartbeat_received, this, &MainWindow::handle_tcp_heartbeat);
}

void MainWindow::apply_tcp_settings(const Json& settings_in, bool restart)
{
    tcp_control->apply_tcp_settings(settings_in, restart);
}

void MainWindow::toggle_conn()
{
    tcp_control->toggle_conn();
}

void MainWindow::auto_connect_tcp()
{
    tcp_control->auto_connect_tcp();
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
        shown_online_ = true;
        inbound_traffic().transport_online();
        return;
    }
    timer->stop();
    device_records->set_transport_running(false);
    if (!std::exchange(shown_online_, false))
        return;
    inbound_traffic().transport_offline();
}

void MainWindow::update_connections()
{
    inbound_traffic().update_connections(transport_running());
}

QString MainWindow::_server_status_text() const
{
    return QString::fromStdString(tcp_control->server_status_text());
}

bool MainWindow::transport_running() const
{
    return tcp_binding && tcp_binding->is_running();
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
    current_operation_id = operation_tracker().current_operation_id();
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
