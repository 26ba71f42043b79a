#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/core/tcp_transport.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// Connect mode: one TCPAgentTransport per monitor target. Stamps every received message with the
// target of the connection that carried it and runs the messages of all members one at a time.
class MultiTCPAgentTransport {
public:
    // `monitors` is a list of monitor targets (id, name, host, port, auth_token, priority).
    explicit MultiTCPAgentTransport(const Json& monitors, std::string pc_name = "", std::string version = "",
                                    std::vector<std::string> capabilities = {}, double heartbeat_interval_seconds = 15,
                                    TransportOptions options = {}, double reconnect_delay_seconds = 5);
    // Stops and joins every member; destroying it from a member's callback ends the process with a
    // message.
    ~MultiTCPAgentTransport();
    MultiTCPAgentTransport(const MultiTCPAgentTransport&) = delete;
    MultiTCPAgentTransport& operator=(const MultiTCPAgentTransport&) = delete;

    // Callbacks; assign them before start(). on_message runs under the command lock.
    std::function<void(const Json& target)> on_connected;
    std::function<void(const Json& target)> on_disconnected;
    std::function<void(const Json& message)> on_message;
    std::function<void(const std::string& text)> on_error;
    std::function<Json()> heartbeat_state_provider;

    // True while any member is connected.
    bool connected() const;
    bool running() const { return running_.load(); }
    void start();
    void stop();

    bool send(const Json& message);
    // To the first member whose target id equals the record's id (or the text itself).
    bool send_to_monitor(const Json& monitor, const Json& message);

    // Adds the targets whose host and port are new; returns the monitor records of the added members.
    Json add_monitors(const Json& monitors);

    // Copies of the targets and of the members' monitor records, in member order.
    Json monitors() const;
    Json member_monitors() const;
    const std::string& pc_name() const { return pc_name_; }
    double heartbeat_interval_seconds() const { return heartbeat_interval_seconds_; }

private:
    std::shared_ptr<TCPAgentTransport> make_member(const Json& target);
    void start_member(TCPAgentTransport& member);
    std::vector<std::shared_ptr<TCPAgentTransport>> snapshot() const;

    std::string pc_name_;
    std::string version_;
    std::vector<std::string> capabilities_;
    double heartbeat_interval_seconds_;
    TransportOptions options_;
    double reconnect_delay_seconds_;

    std::atomic<bool> running_{false};
    mutable std::recursive_mutex lock_;
    Json monitors_ = Json::array();
    std::vector<std::shared_ptr<TCPAgentTransport>> transports_;
    std::set<std::string> keys_;
    std::recursive_mutex command_lock_;
};

// The duplicate key of a target: host stripped and lower-cased, a colon and the port (9001 when
// missing, null or 0); empty for a record that is not an object or has no host.
std::string monitor_key(const Json& target);

// The record a member serves: a copy of the target whose id is its id, else its name, else host:port.
Json member_monitor_record(const Json& target);

// The member's record without its token, stamped on received messages as _source_monitor.
Json source_identity(const Json& monitor);

} // namespace tarnwick::agent
