#pragma once

// For the connect-mode tests: an agent stand-in (the framed loopback client) and a thread-safe
// record of what a TCPServer's hooks reported.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "protocol/framing.h"
#include "protocol/json.h"
#include "protocol/json_access.h"
#include "server/core/tcp_server.h"
#include "tests/support/framed_peer.h"

namespace tarnwick::testing {

// The token the connect-mode tests configure on their servers; a server without one admits nobody.
inline const std::string CONSOLE_TOKEN = "lab-shared-token";

// A hello as an agent of the lab sends it: carrying the shared token.
inline Json presenting_token(Json hello, const std::string& token = CONSOLE_TOKEN)
{
    hello["auth_token"] = token;
    return hello;
}

// The framed loopback client, connected to a console's port, waiting up to ten seconds by default.
class AgentPeer : public FramedPeer {
public:
    explicit AgentPeer(int port) : FramedPeer(platform::TcpSocket::connect(LOOPBACK, port, 5000), 10000) {}
};

class ServerRecorder {
public:
    void attach(monitor::TCPServer& server)
    {
        server.on_client_connected = [this](const monitor::ClientRecordPtr& r) {
            std::lock_guard lock(mutex_);
            connected_.push_back(r->address());
        };
        server.on_client_identified = [this](const monitor::ClientRecordPtr& r) {
            std::lock_guard lock(mutex_);
            identified_.push_back(r->pc_name());
        };
        server.on_client_disconnected = [this](const monitor::ClientRecordPtr& r) {
            std::lock_guard lock(mutex_);
            disconnected_.push_back(r->connection_id());
        };
        server.on_message = [this](const monitor::ClientRecordPtr& r, const Json& m) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(r->pc_name(), m);
        };
        server.on_error = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            errors_.push_back(text);
        };
    }
    std::vector<std::string> connected() const { return copy(connected_); }
    std::vector<std::string> identified() const { return copy(identified_); }
    std::vector<std::string> disconnected() const { return copy(disconnected_); }
    std::vector<std::string> errors() const { return copy(errors_); }
    // (PC name of the record at the time, message) in arrival order.
    std::vector<std::pair<std::string, Json>> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> message_types() const
    {
        std::vector<std::string> out;
        for (const auto& [name, m] : messages())
            out.push_back(protocol::string_or(m, "type"));
        return out;
    }

private:
    template <class T> T copy(const T& v) const
    {
        std::lock_guard lock(mutex_);
        return v;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> connected_, identified_, disconnected_, errors_;
    std::vector<std::pair<std::string, Json>> messages_;
};

} // namespace tarnwick::testing
