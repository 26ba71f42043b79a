#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/outbound_queue.h"
#include "platform/socket.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// One accepted monitor socket of the listener. The reader thread owns the socket; every frame to
// the monitor goes through the connection's outbound queue, whose writer alone writes to it.
class MonitorConnection {
public:
    MonitorConnection(platform::TcpSocketPtr socket, std::string connection_id = {},
                      platform::OutboundQueueOptions queue = {});

    const std::string& connection_id() const { return connection_id_; }
    const platform::TcpSocketPtr& socket() const { return socket_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& connected_at() const { return connected_at_; }

    std::string monitor_id() const;
    std::string monitor_name() const;
    bool authenticated() const { return authenticated_.load(); }
    // Records an admitted hello; the connection stays authenticated for good.
    void admit(std::string monitor_id, std::string monitor_name);

    // connection_id, id, name, host, port: never a token.
    Json identity() const;

    // Queues one whole frame for the writer. False when the connection has been given up: the
    // monitor let the queue pass its bound or did not take it within the send time-out (the queue
    // then shut the socket down, so the reader ends the connection).
    bool write_frame(std::string frame, platform::QueueWait wait = platform::QueueWait::never);
    bool write_frame(std::shared_ptr<const std::string> frame, platform::QueueWait wait = platform::QueueWait::never);
    // Why the sending side gave the monitor up; "" when it did not.
    std::string send_failure() const;
    // Waits up to timeout_ms for the queued frames to be written (an answer that ends the connection).
    void finish_writes(int timeout_ms);

    // Shut down both directions, stop the writer, then release the descriptor; errors are ignored.
    void close();

private:
    std::string connection_id_;
    platform::TcpSocketPtr socket_;
    std::string host_;
    int port_ = 0;
    std::string connected_at_;
    mutable std::mutex identity_mutex_;
    std::string monitor_id_;
    std::string monitor_name_;
    std::atomic<bool> authenticated_{false};
    std::unique_ptr<platform::OutboundQueue> outbound_;
};

// 32 lower-case hexadecimal digits of a random UUID.
std::string random_hex_id();

} // namespace tarnwick::agent
