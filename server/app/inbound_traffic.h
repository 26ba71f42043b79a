#pragma once

// What comes back from the agents, turned into device records, acknowledgements, incidents,
// session and attendance data, configuration status, screenshots and log lines. Every message is
// attributed to the PC of the identified connection it came on: a message that names another PC
// is logged and dropped, so one lab PC cannot speak for another or invent PCs.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "protocol/json.h"
#include "server/app/console_concerns.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

class OperationBanner;
class OperationTracker;

struct InboundConcerns {
    DeviceRecordStore& devices;
    IncidentConcern& incidents;
    SessionConcern& sessions;
    AttendanceConcern& attendance;
    DesiredStateConcern& desired_state;
    InboundViews& views;
};

class InboundTraffic {
public:
    InboundTraffic(InboundConcerns concerns, OperationTracker& operations, OperationBanner& banner, CommandSink& sink,
                   ActivityLog& log, std::shared_ptr<const Clock> clock);

    // The handlers of the transport worker's signals.
    void handle_tcp_worker_error(const std::string& text);
    void handle_tcp_client_identified(const Json& client);
    void handle_tcp_client_disconnected(const Json& client);
    void handle_tcp_status(const Json& payload);
    void handle_tcp_reply(const Json& payload);
    void handle_tcp_event(const Json& payload);
    void handle_command_sent(const Json& record);
    void handle_tcp_file_saved(const Json& payload);
    void handle_tcp_file_error(const Json& payload);
    void handle_tcp_heartbeat(const Json& payload);

    // Handlers of the event table that this class owns.
    void handle_update_event(const std::string& pc_name, const std::string& event_name, const Json& data);
    void handle_command_applied_event(const std::string& pc_name, const Json& data);

    // The window went online or offline: the records, the first poll, the banner and the log.
    // Widgets and the poll timer stay with the window.
    void transport_online();
    void transport_offline();
    // The 15-second poll.
    void update_connections(bool transport_running);

    // "Agent port: <port> | Outbound Monitor connections".
    static std::string server_status_text(const Json& tcp_settings);
    // A connection's PC name, else its address.
    static std::string connection_name(const Json& client);
    // "tarnwick/events/<event>".
    static std::string event_topic(const std::string& event_name);
    // `pc_name` followed by the data's keys; {pc_name, data} for data that is no object.
    static Json event_record(const std::string& pc_name, const Json& data);
    // Event data and records in a log line: a text as it is, anything else as JSON text.
    static std::string readable_text(const Json& value);

    // PC name to {path, time} of the newest screenshot.
    const std::map<std::string, Json>& latest_screenshots() const { return latest_screenshots_; }

private:
    // The connection's PC name when every name the message carries agrees with it; otherwise the
    // message is logged as dropped and nullopt returned.
    std::optional<std::string> attributed_name(const std::string& connection_pc, const std::string& kind,
                                               std::initializer_list<const Json*> claims);
    std::string local_now_text() const;

    InboundConcerns c_;
    OperationTracker& operations_;
    OperationBanner& banner_;
    CommandSink& sink_;
    ActivityLog& log_;
    std::shared_ptr<const Clock> clock_;
    std::map<std::string, Json> latest_screenshots_;
};

} // namespace tarnwick::monitor
