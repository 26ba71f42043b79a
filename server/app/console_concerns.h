#pragma once

// The narrow faces of the console's concerns that the inbound handlers and the command actions
// hand over to: device records, incidents, sessions, attendance, desired state and the window's
// own views. Each concern implements its face; the window wires them together.

#include <QByteArray>

#include <cstdint>
#include <string>

#include "protocol/json.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

// The device table: one record per PC, merged from everything that arrives.
class DeviceRecordStore {
public:
    virtual ~DeviceRecordStore() = default;
    virtual const DeviceRecordMap& devices() const = 0;
    // The one merge: updates the PC's state key by key and marks it online and seen.
    virtual void upsert_device(const std::string& pc_name, const Json& state) = 0;
    virtual void set_device_online(const std::string& pc_name, bool online) = 0;
    // A heartbeat: seen now and online; an object `state` is merged key by key into the record's
    // state without the full merge (nothing is recomputed or offered).
    virtual void note_heartbeat(const std::string& pc_name, const Json& state) = 0;
    virtual void update_device_health() = 0;
    virtual void schedule_device_map_refresh() = 0;
    virtual void update_selected_device_details() = 0;
    // The lab a PC belongs to, as the device map shows it.
    virtual std::string device_lab(const std::string& pc_name) const = 0;
};

class IncidentConcern {
public:
    virtual ~IncidentConcern() = default;
    // `record` is the event's data with `pc_name`; `payload` the same as JSON text.
    virtual void handle_security_event(const std::string& topic, const std::string& payload, const Json& record) = 0;
    // `target`: a PC name, a list of names, or "ALL". Returns the PCs that had an incident.
    virtual Json clear_incident(const Json& target) = 0;
};

class SessionConcern {
public:
    virtual ~SessionConcern() = default;
    virtual void handle_session_event(const std::string& topic, const std::string& payload, const Json& record) = 0;
    virtual void handle_session_end_requested(const Json& record) = 0;
    // Answers a PC that (re)connected with the session restore reply.
    virtual void handle_session_restore_request(const Json& record) = 0;
    virtual void prune_expired_sessions(bool send_end) = 0;
};

class AttendanceConcern {
public:
    virtual ~AttendanceConcern() = default;
    virtual void save_attendance_event(const Json& record, const std::string& payload) = 0;
    virtual void handle_session_submission(const Json& record, const std::string& payload) = 0;
};

class DesiredStateConcern {
public:
    virtual ~DesiredStateConcern() = default;
    virtual void sync_desired_config_to_device(const std::string& pc_name) = 0;
    virtual void sync_desired_blockscreen_to_device(const std::string& pc_name) = 0;
    // The outcome of a `set_config_rules` the PC acknowledged or refused: records the push status
    // and returns the keys to merge into the PC's state. `message` is "" when the agent gave none.
    virtual Json config_push_outcome(const std::string& pc_name, bool ok, const std::string& message) = 0;
    virtual void remember_desired_blockscreen(const Json& params) = 0;
    virtual void clear_desired_blockscreen() = 0;
};

// What the window itself shows for inbound traffic.
class InboundViews {
public:
    virtual ~InboundViews() = default;
    virtual void refresh_dashboard() = 0;
    // The open screen viewer of a PC, if any, shows a frame or a saved screenshot; false when none
    // is open.
    virtual bool show_screen_frame(const std::string& pc_name, const QByteArray& data, const std::string& time) = 0;
    virtual bool show_screen_preview(const std::string& pc_name, const std::string& path, const std::string& time) = 0;
};

} // namespace tarnwick::monitor
