#include "server/app/inbound_traffic.h"

#include <QDateTime>

#include <cmath>
#include <vector>

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"
#include "server/app/operation_tracker.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

std::string text(const Json& obj, std::string_view key)
{
    return text_of(obj, key).toStdString();
}

const Json& member_or_null(const Json& obj, std::string_view key)
{
    static const Json null_value;
    const Json* v = protocol::find_member(obj, key);
    return v ? *v : null_value;
}

// The `pc_name` of an object member (a state document), if any.
const Json* nested_pc_name(const Json& obj, std::string_view key)
{
    const Json* inner = protocol::find_member(obj, key);
    return inner ? protocol::find_member(*inner, "pc_name") : nullptr;
}

std::string upper_ascii(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

} // namespace

InboundTraffic::InboundTraffic(InboundConcerns concerns, OperationTracker& operations, OperationBanner& banner,
                               CommandSink& sink, ActivityLog& log, std::shared_ptr<const Clock> clock)
    : c_(concerns), operations_(operations), banner_(banner), sink_(sink), log_(log), clock_(std::move(clock))
{
}

std::string InboundTraffic::server_status_text(const Json& tcp_settings)
{
    return "Agent port: " + text(tcp_settings, "port") + " | Outbound Monitor connections";
}

std::string InboundTraffic::connection_name(const Json& client)
{
    return first_non_empty(client, {"pc_name", "address"}).toStdString();
}

std::string InboundTraffic::event_topic(const std::string& event_name)
{
    return "tarnwick/events/" + event_name;
}

Json InboundTraffic::event_record(const std::string& pc_name, const Json& data)
{
    Json record = Json::object();
    record["pc_name"] = pc_name;
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            record[it.key()] = it.value();
    } else {
        record["data"] = data;
    }
    return record;
}

std::string InboundTraffic::readable_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return protocol::to_spaced_text(value);
}

std::string InboundTraffic::local_now_text() const
{
    const auto ms = static_cast<qint64>(std::llround(clock_->wall_seconds() * 1000.0));
    return local_date_time_text(QDateTime::fromMSecsSinceEpoch(ms)).toStdString();
}

std::optional<std::string> InboundTraffic::attributed_name(const std::string& connection_pc, const std::string& kind,
                                                           std::initializer_list<const Json*> claims)
{
    for (const Json* claim : claims) {
        if (!claim || claim->is_null())
            continue;
        const QString claimed_text = text_of(*claim);
        const std::string claimed = claimed_text.toStdString();
        if (claimed.empty() || claimed == connection_pc)
            continue;
        // Whatever a peer wrote there, the log line stays short.
        const std::string shown = claimed_text.left(120).toStdString();
        log_.append_log("SPOOFED [" + (connection_pc.empty() ? std::string("-") : connection_pc) + "] " + kind +
                        " names " + shown + "; dropped");
        return std::nullopt;
    }
    return connection_pc;
}

void InboundTraffic::handle_tcp_worker_error(const std::string& error_text)
{
    log_.append_log("TCP error: " + error_text);
}

void InboundTraffic::handle_tcp_client_identified(const Json& client)
{
    const std::string name = connection_name(client);
    if (name.empty())
        return;
    Json state = Json::object();
    state["pc_name"] = name;
    state["version"] = text(client, "version");
    state["transport"] = "tcp";
    c_.devices.upsert_device(name, state);
    log_.append_log("TCP CONNECT [" + name + "] " + text(client, "address"));
    sink_.send_command(name, "get_status", Json::object(), false);
    c_.desired_state.sync_desired_config_to_device(name);
    c_.desired_state.sync_desired_blockscreen_to_device(name);
    c_.sessions.handle_session_restore_request(Json{{"pc_name", name}});
}

void InboundTraffic::handle_tcp_client_disconnected(const Json& client)
{
    const std::string name = connection_name(client);
    if (name.empty() || !c_.devices.devices().count(name))
        return;
    c_.devices.set_device_online(name, false);
    log_.append_log("TCP DISCONNECT [" + name + "]");
    c_.devices.schedule_device_map_refresh();
    c_.views.refresh_dashboard();
}

void InboundTraffic::handle_tcp_status(const Json& payload)
{
    const Json& client = member_or_null(payload, "client");
    const Json& message = member_or_null(payload, "message");
    const auto name = attributed_name(connection_name(client), "status",
                                      {protocol::find_member(message, "pc_name"), nested_pc_name(message, "state")});
    if (!name || name->empty())
        return;
    const Json& state = member_or_null(message, "state");
    c_.devices.upsert_device(*name, state.is_object() ? state : Json::object());
}

void InboundTraffic::handle_tcp_reply(const Json& payload)
{
    const Json& client = member_or_null(payload, "client");
    const Json& message = member_or_null(payload, "message");
    const auto name = attributed_name(connection_name(client), "reply",
                                      {protocol::find_member(message, "pc_name"), nested_pc_name(message, "state")});
    if (!name)
        return;
    const bool ok = exactly_true(message, "ok");
    const std::string pc = name->empty() ? "-" : *name;
    const std::string reply_text = text(message, "message");
    if (!(ok && reply_text == "Command applied"))
        log_.append_log(std::string("REPLY ") + (ok ? "OK" : "FAILED") + " [" + pc + "]: " + reply_text);
    operations_.update_operation_from_ack(text(message, "id"), *name, ok);
    const Json& state = member_or_null(message, "state");
    if (name->empty() || !state.is_object() || state.empty())
        return;
    c_.devices.upsert_device(*name, state);
    if (exactly_true(state, "config_snapshot_received"))
        log_.append_log("CONFIG SNAPSHOT RECEIVED [" + pc + "]");
}

void InboundTraffic::handle_tcp_event(const Json& payload)
{
    const Json& client = member_or_null(payload, "client");
    const Json& message = member_or_null(payload, "message");
    const Json& raw_data = member_or_null(message, "data");
    const auto name = attributed_name(connection_name(client), "event",
                                      {protocol::find_member(message, "pc_name"),
                                       protocol::find_member(raw_data, "pc_name"), nested_pc_name(raw_data, "state")});
    if (!name)
        return;
    const std::string& pc = *name;
    std::string event_name = text(message, "event");
    if (event_name.empty())
        event_name = "event";
    const Json data = raw_data.is_null() ? Json::object() : raw_data;

    const std::string topic = event_topic(event_name);
    const Json record = event_record(pc, data);
    const std::string record_text = protocol::to_spaced_text(record);

    if (event_name == "attendance")
        c_.attendance.save_attendance_event(record, record_text);
    else if (event_name == "session_submission")
        c_.attendance.handle_session_submission(record, record_text);
    else if (event_name == "session_end_requested")
        c_.sessions.handle_session_end_requested(record);
    else if (event_name == "session_started" || event_name == "session_ended")
        c_.sessions.handle_session_event(topic, record_text, record);
    else if (event_name == "usb_inserted" || event_name == "blocked_app" || event_name == "blocked_tab")
        c_.incidents.handle_security_event(topic, record_text, record);
    else if (event_name.rfind("update_", 0) == 0)
        handle_update_event(pc, event_name, data);
    else if (event_name == "command_applied")
        handle_command_applied_event(pc, data);
    else
        log_.append_log("EVENT [" + pc + "] " + event_name + ": " + readable_text(data));
}

void InboundTraffic::handle_command_sent(const Json& record)
{
    operations_.handle_command_sent(record);
}

void InboundTraffic::handle_command_applied_event(const std::string& pc_name, const Json& raw)
{
    if (pc_name.empty())
        return;
    const Json data = raw.is_object() ? raw : Json{{"message", raw}};
    const Json& source_member = member_or_null(data, "source_monitor");
    const Json source = source_member.is_object() ? source_member : Json::object();
    const std::string command = text(data, "command");
    const bool ok = truthy(data, "ok");
    const std::string message = text(data, "message");

    operations_.update_operation_from_ack(text(data, "command_id"), pc_name, ok);

    Json last_command = Json::object();
    last_command["command_id"] = member_or_null(data, "command_id");
    last_command["command"] = command;
    last_command["ok"] = ok;
    last_command["message"] = message;
    last_command["source_monitor"] = source;

    const Json& state_member = member_or_null(data, "state");
    Json update = state_member.is_object() ? state_member : Json::object();
    update["last_command"] = last_command;

    if (command == "set_config_rules") {
        const Json outcome = c_.desired_state.config_push_outcome(pc_name, ok, message);
        if (outcome.is_object())
            for (auto it = outcome.begin(); it != outcome.end(); ++it)
                update[it.key()] = it.value();
    }
    c_.devices.upsert_device(pc_name, update);

    std::string source_name = first_non_empty(source, {"name", "id", "host"}).toStdString();
    if (source_name.empty())
        source_name = "unknown monitor";
    log_.append_log(std::string("COMMAND ") + (ok ? "OK" : "FAILED") + " [" + pc_name + "] " + command + " from " +
                    source_name + ": " + message);
}

void InboundTraffic::handle_update_event(const std::string& pc_name, const std::string& event_name, const Json& data)
{
    if (pc_name.empty())
        return;
    Json status = data.is_object() ? data : Json{{"message", data}};
    if (!protocol::has_member(status, "status"))
        status["status"] = event_name.rfind("update_", 0) == 0 ? event_name.substr(7) : event_name;
    c_.devices.upsert_device(pc_name, Json{{"update_status", status}});
    log_.append_log("UPDATE [" + pc_name + "] " + text(status, "status") + ": " + readable_text(status));
    c_.devices.update_selected_device_details();
}

void InboundTraffic::handle_tcp_file_saved(const Json& payload)
{
    const Json& client = member_or_null(payload, "client");
    const Json& file = member_or_null(payload, "file");
    const auto name = attributed_name(connection_name(client), "file", {protocol::find_member(file, "pc_name")});
    if (!name)
        return;
    const std::string pc = name->empty() ? "-" : *name;
    std::string kind = text(file, "kind");
    if (kind.empty())
        kind = "file";
    const std::string path = text(file, "path");
    const std::string size = std::to_string(whole_number_or(file, "size", 0));

    if (kind == "screen_frame") {
        const Json& data = member_or_null(file, "data");
        QByteArray bytes;
        if (data.is_binary())
            bytes = QByteArray(reinterpret_cast<const char*>(data.get_binary().data()),
                               static_cast<qsizetype>(data.get_binary().size()));
        else if (data.is_string())
            bytes = QByteArray::fromStdString(data.get<std::string>());
        c_.views.show_screen_frame(pc, bytes, local_now_text());
        return;
    }
    if (kind == "screenshot") {
        const std::string time = local_now_text();
        latest_screenshots_[pc] = Json{{"path", path}, {"time", time}};
        c_.views.show_screen_preview(pc, path, time);
        log_.append_log("SCREENSHOT [" + pc + "]: " + path + " (" + size + " bytes)");
        return;
    }
    if (kind == "session_submission") {
        log_.append_log("SESSION SUBMISSION FILE [" + pc + "]: " + path + " (" + size + " bytes)");
        return;
    }
    log_.append_log(upper_ascii(kind) + " [" + pc + "]: " + path + " (" + size + " bytes)");
}

void InboundTraffic::handle_tcp_file_error(const Json& payload)
{
    const Json& client = member_or_null(payload, "client");
    const Json& error = member_or_null(payload, "message");
    const auto name = attributed_name(text(client, "pc_name"), "file error", {protocol::find_member(error, "pc_name")});
    if (!name)
        return;
    const std::string pc = name->empty() ? "-" : *name;
    std::string error_text = text(error, "message");
    if (error_text.empty())
        error_text = readable_text(error);
    log_.append_log("FILE ERROR [" + pc + "]: " + error_text);
    operations_.update_operation_from_file_error(text(error, "id"), *name);
}

void InboundTraffic::handle_tcp_heartbeat(const Json& payload)
{
    const Json& client = member_or_null(payload, "client");
    const Json& message = member_or_null(payload, "message");
    const auto name = attributed_name(connection_name(client), "heartbeat",
                                      {protocol::find_member(message, "pc_name"), nested_pc_name(message, "state")});
    if (!name || name->empty() || !c_.devices.devices().count(*name))
        return;
    const Json& state = member_or_null(message, "state");
    c_.devices.note_heartbeat(*name, state.is_object() ? state : Json());
    if (state.is_object())
        c_.devices.schedule_device_map_refresh();
}

void InboundTraffic::transport_online()
{
    sink_.send_command("ALL", "get_status", Json::object(), false);
    banner_.show_operation("TCP transport ready", "Ready to connect to discovered Tarnwick agents.", "success", 3000);
    log_.append_log("TCP server online. Listening for Tarnwick devices.");
}

void InboundTraffic::transport_offline()
{
    std::vector<std::string> names;
    for (const auto& [name, record] : c_.devices.devices())
        names.push_back(name);
    for (const auto& name : names)
        c_.devices.set_device_online(name, false);
    c_.devices.update_device_health();
    banner_.show_operation("TCP server offline", "Agent communication is stopped.", "warning", 3000);
    log_.append_log("TCP server offline.");
}

void InboundTraffic::update_connections(bool transport_running)
{
    c_.devices.update_device_health();
    if (!transport_running)
        return;
    c_.sessions.prune_expired_sessions(true);
    sink_.send_command("ALL", "get_status", Json::object(), false);
}

} // namespace tarnwick::monitor
