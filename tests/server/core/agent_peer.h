#pragma once

// An agent stand-in for the connect-mode tests: a client on 127.0.0.1 that writes frames and
// reads decoded messages, and a thread-safe record of what a TCPServer's hooks reported.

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

namespace tarnwick::testing {

class AgentPeer {
public:
    explicit AgentPeer(int port) : socket_(platform::TcpSocket::connect("127.0.0.1", port, 5000)) {}
    ~AgentPeer()
    {
        socket_->shutdown();
        socket_->close();
    }

    int local_port() const { return socket_->local_port(); }

    bool send(const Json& message) { return send_raw(protocol::encode_message(message)); }
    bool send_raw(std::string_view bytes)
    {
        try {
            socket_->write_all(bytes);
            return true;
        } catch (const platform::SocketError&) {
            return false;
        }
    }

    // The next message; nullopt when the server closed or nothing came in time.
    std::optional<Json> next(int timeout_ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pending_.empty() && !closed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            char bytes[65536];
            const auto r = socket_->read(bytes, sizeof bytes, static_cast<int>(left.count()));
            if (r.status == platform::ReadStatus::Data) {
                for (auto& m : buffer_.feed(std::string_view(bytes, r.size)))
                    pending_.push_back(std::move(m));
            } else if (r.status != platform::ReadStatus::Timeout) {
                closed_ = true;
            }
        }
        if (pending_.empty())
            return std::nullopt;
        Json m = std::move(pending_.front());
        pending_.pop_front();
        return m;
    }

    // True once the server has closed the connection (messages still pending are dropped).
    bool wait_closed(int timeout_ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!closed_ && std::chrono::steady_clock::now() < deadline)
            next(50);
        return closed_;
    }

private:
    platform::TcpSocketPtr socket_;
    protocol::MessageBuffer buffer_;
    std::deque<Json> pending_;
    bool closed_ = false;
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
