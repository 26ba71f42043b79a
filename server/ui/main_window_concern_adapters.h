#pragma once

// The faces of the console's concerns as the window gives them to the inbound handlers and the
// command actions: each one hands over to the window's own operation for that concern.

#include <QByteArray>

#include <string>

#include "server/app/console_concerns.h"

namespace tarnwick::monitor {

class MainWindow;

class WindowDeviceRecords : public DeviceRecordStore {
public:
    explicit WindowDeviceRecords(MainWindow& window) : w_(window) {}
    const DeviceRecordMap& devices() const override;
    void upsert_device(const std::string& pc_name, const Json& state) override;
    void set_device_online(const std::string& pc_name, bool online) override;
    void note_heartbeat(const std::string& pc_name, const Json& state) override;
    void update_device_health() override;
    void schedule_device_map_refresh() override;
    void update_selected_device_details() override;
    std::string device_lab(const std::string& pc_name) const override;

private:
    MainWindow& w_;
};

class WindowIncidents : public IncidentConcern {
public:
    explicit WindowIncidents(MainWindow& window) : w_(window) {}
    void handle_security_event(const std::string& topic, const std::string& payload, const Json& record) override;
    Json clear_incident(const Json& target) override;

private:
    MainWindow& w_;
};

class WindowSessions : public SessionConcern, public AttendanceConcern {
public:
    explicit WindowSessions(MainWindow& window) : w_(window) {}
    void handle_session_event(const std::string& topic, const std::string& payload, const Json& record) override;
    void handle_session_end_requested(const Json& record) override;
    void handle_session_restore_request(const Json& record) override;
    void prune_expired_sessions(bool send_end) override;
    void save_attendance_event(const Json& record, const std::string& payload) override;
    void handle_session_submission(const Json& record, const std::string& payload) override;

private:
    MainWindow& w_;
};

class WindowInboundViews : public InboundViews {
public:
    explicit WindowInboundViews(MainWindow& window) : w_(window) {}
    void refresh_dashboard() override;
    bool show_screen_frame(const std::string& pc_name, const QByteArray& data, const std::string& time) override;
    bool show_screen_preview(const std::string& pc_name, const std::string& path, const std::string& time) override;

private:
    MainWindow& w_;
};

struct WindowConcerns {
    WindowConcerns(MainWindow& window, DesiredStateConcern& desired_state)
        : devices(window), incidents(window), sessions(window), views(window), desired(desired_state)
    {
    }
    WindowDeviceRecords devices;
    WindowIncidents incidents;
    WindowSessions sessions;
    WindowInboundViews views;
    DesiredStateConcern& desired;
};

} // namespace tarnwick::monitor
