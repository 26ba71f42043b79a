#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/outbound_queue.h"
#include "platform/socket.h"
#include "protocol/clock.h"
#include "protocol/json.h"

namespace tarnwick::monitor {

using WallTime = std::chrono::system_clock::time_point;

// The wall time of a clock's seconds, to the microsecond.
WallTime wall_time(double seconds);

// ISO 8601 UTC with offset "+00:00" and microseconds, the fraction left out when it is zero.
std::string iso_utc_micro(WallTime t);

// A fresh connection id: the 32 lower-case hex digits of a random UUID.
std::string new_connection_id();

// One agent connection. The socket, address and creation time never change; the identity fields
// are written by the registry and read from any thread, so they sit behind the record's own lock.
// Every frame to the agent goes through the connection's outbound queue, whose writer is the only
// thread that writes to the socket once the record exists.
class ClientRecord {
public:
    ClientRecord(std::string connection_id, platform::TcpSocketPtr socket, std::string host, int port,
                 WallTime connected_at, std::shared_ptr<platform::OutboundQueue> outbound = nullptr);

    const std::string& connection_id() const { return connection_id_; }
    const platform::TcpSocketPtr& socket() const { return socket_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    std::string address() const { return host_ + ":" + std::to_string(port_); }
    WallTime connected_at() const { return connected_at_; }

    std::string pc_name() const;
    std::string version() const;
    std::vector<std::string> capabilities() const;
    bool authenticated() const;
    WallTime last_seen_at() const;

    void set_identity(std::string pc_name, std::string version, std::vector<std::string> capabilities,
                      bool authenticated);
    void set_last_seen_at(WallTime t);

    // Null for a record without a socket.
    const std::shared_ptr<platform::OutboundQueue>& outbound() const { return outbound_; }
    // Queues one frame and never waits; false when the connection has been given up (the queue
    // then shut the socket down, and the connection's reader ends it).
    bool send_frame(std::shared_ptr<const std::string> frame) const;
    // Why the connection was given up on the sending side; "" when it was not.
    std::string send_failure() const;

private:
    const std::string connection_id_;
    const platform::TcpSocketPtr socket_;
    const std::shared_ptr<platform::OutboundQueue> outbound_;
    const std::string host_;
    const int port_;
    const WallTime connected_at_;

    mutable std::mutex fields_mutex_;
    std::string pc_name_;
    std::string version_;
    std::vector<std::string> capabilities_;
    bool authenticated_ = false;
    WallTime last_seen_at_;
};

using ClientRecordPtr = std::shared_ptr<ClientRecord>;

// The record as the workers hand it on: connection_id, address, pc_name, version, capabilities,
// authenticated, connected_at, last_seen_at.
Json connection_summary(const ClientRecord& record);

// Live connections by connection id, with a convenience index by PC name (the connection added or
// identified last wins a shared name). Snapshots keep the order in which records were added.
class ClientRegistry {
public:
    // Stamps last-seen times by the clock's wall seconds; null: the system clock.
    explicit ClientRegistry(std::shared_ptr<const protocol::Clock> clock = nullptr);

    void add(const ClientRecordPtr& record);
    ClientRecordPtr remove(const std::string& connection_id);
    ClientRecordPtr identify(const std::string& connection_id, const std::string& pc_name,
                             const std::string& version = "", const std::vector<std::string>& capabilities = {},
                             bool authenticated = false);
    ClientRecordPtr touch(const std::string& connection_id);
    ClientRecordPtr get_by_connection_id(const std::string& connection_id) const;
    ClientRecordPtr get_by_pc_name(const std::string& pc_name) const;
    std::vector<ClientRecordPtr> all() const;
    std::vector<ClientRecordPtr> identified() const;

    WallTime now() const { return wall_time(clock_->wall_seconds()); }

private:
    std::shared_ptr<const protocol::Clock> clock_;
    mutable std::recursive_mutex mutex_;
    std::vector<ClientRecordPtr> records_; // in order of addition
    std::unordered_map<std::string, ClientRecordPtr> by_id_;
    std::unordered_map<std::string, std::string> by_name_;
};

} // namespace tarnwick::monitor
