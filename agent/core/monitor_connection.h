#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// One accepted monitor socket of the listener. The reader thread owns the socket; other threads
// only write (under the send lock) or shut it down.
class MonitorConnection {
public:
    MonitorConnection(platform::TcpSocketPtr socket, std::string connection_id = {});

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

    // Writes one whole frame. False on a failed write; a failed write also shuts the socket down,
    // because a partly written frame leaves the stream unusable.
    bool write_frame(std::string_view frame);

    // Shut down both directions, then release the descriptor; errors are ignored.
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
    std::recursive_mutex send_lock_;
};

// 32 lower-case hexadecimal digits of a random UUID.
std::string random_hex_id();

} // namespace tarnwick::agent
