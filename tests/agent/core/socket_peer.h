#pragma once

// Small blocking peers for the transport tests: a client that speaks framed messages over a real
// loopback socket, and a thread-safe record of what a transport's callbacks reported.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/json.h"
#include "protocol/json_access.h"

namespace tarnwick::testing {

inline constexpr const char* LOOPBACK = "127.0.0.1";

class Peer {
public:
    explicit Peer(platform::TcpSocketPtr socket) : socket_(std::move(socket)) {}
    ~Peer()
    {
        if (socket_) {
            socket_->shutdown();
            socket_->close();
        }
    }

    static std::unique_ptr<Peer> connect(int port)
    {
        return std::make_unique<Peer>(platform::TcpSocket::connect(LOOPBACK, port, 5000));
    }

    platform::TcpSocket& socket() { return *socket_; }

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

    // The next message, or nullopt when the peer closed or nothing came within the time.
    std::optional<Json> next(int timeout_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pending_.empty() && !closed_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            fill(static_cast<int>(left.count()));
        }
        if (pending_.empty())
            return std::nullopt;
        Json m = std::move(pending_.front());
        pending_.pop_front();
        return m;
    }

    // The next message whose type is `type`, skipping others.
    std::optional<Json> next_of_type(const std::string& type, int timeout_ms = 5000)
    {
        for (;;) {
            auto m = next(timeout_ms);
            if (!m || protocol::string_or(*m, "type") == type)
                return m;
        }
    }

    // Reads until the other side closes; false when it stays open for the whole time.
    bool wait_closed(int timeout_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!closed_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            fill(static_cast<int>(left.count()));
        }
        return true;
    }

    // Messages read but not yet taken.
    std::size_t pending() const { return pending_.size(); }
    bool closed() const { return closed_; }

private:
    void fill(int timeout_ms)
    {
        char data[65536];
        auto r = socket_->read(data, sizeof data, timeout_ms);
        if (r.status == platform::ReadStatus::Data) {
            for (auto& m : buffer_.feed(std::string_view(data, r.size)))
                pending_.push_back(std::move(m));
        } else if (r.status != platform::ReadStatus::Timeout) {
            closed_ = true;
        }
    }

    platform::TcpSocketPtr socket_;
    protocol::MessageBuffer buffer_;
    std::deque<Json> pending_;
    bool closed_ = false;
};

// What a transport reported through its callbacks, readable from the test thread.
class Record {
public:
    void connected(const Json& v) { add(connected_, v); }
    void disconnected(const Json& v) { add(disconnected_, v); }
    void message(const Json& v) { add(messages_, v); }
    void error(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    }

    std::vector<Json> connected_list() const { return copy(connected_); }
    std::vector<Json> disconnected_list() const { return copy(disconnected_); }
    std::vector<Json> messages() const { return copy(messages_); }
    std::vector<std::string> errors() const
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    int connected_count() const { return static_cast<int>(connected_list().size()); }
    int disconnected_count() const { return static_cast<int>(disconnected_list().size()); }
    int message_count() const { return static_cast<int>(messages().size()); }
    bool has_error_starting(const std::string& prefix) const
    {
        for (const auto& e : errors())
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    int errors_starting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : errors())
            if (e.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

private:
    void add(std::vector<Json>& list, const Json& v)
    {
        std::lock_guard lock(mutex_);
        list.push_back(v);
    }
    std::vector<Json> copy(const std::vector<Json>& list) const
    {
        std::lock_guard lock(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    std::vector<Json> connected_;
    std::vector<Json> disconnected_;
    std::vector<Json> messages_;
    std::vector<std::string> errors_;
};

inline std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts)
        out += t + "\n";
    return out;
}

} // namespace tarnwick::testing
