#pragma once

// A blocking peer for the socket tests of both programs: a client on 127.0.0.1 that writes frames
// and reads decoded messages over a real loopback connection.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "protocol/framing.h"
#include "protocol/json.h"
#include "protocol/json_access.h"

namespace tarnwick::testing {

inline constexpr const char* LOOPBACK = "127.0.0.1";

class FramedPeer {
public:
    // `default_wait_ms`: how long next() and wait_closed() wait when no time is given.
    explicit FramedPeer(platform::TcpSocketPtr socket, int default_wait_ms = 5000)
        : socket_(std::move(socket)), default_wait_ms_(default_wait_ms)
    {
    }
    ~FramedPeer()
    {
        if (socket_) {
            socket_->shutdown();
            socket_->close();
        }
    }
    FramedPeer(const FramedPeer&) = delete;
    FramedPeer& operator=(const FramedPeer&) = delete;

    static std::unique_ptr<FramedPeer> connect(int port, int default_wait_ms = 5000)
    {
        return std::make_unique<FramedPeer>(platform::TcpSocket::connect(LOOPBACK, port, 5000), default_wait_ms);
    }

    platform::TcpSocket& socket() { return *socket_; }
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

    // The next message, or nullopt when the other side closed or nothing came within the time.
    std::optional<Json> next(std::optional<int> timeout_ms = std::nullopt)
    {
        const auto deadline = deadline_after(timeout_ms);
        while (pending_.empty() && !closed_) {
            const int left = left_until(deadline);
            if (left <= 0)
                return std::nullopt;
            fill(left);
        }
        if (pending_.empty())
            return std::nullopt;
        Json m = std::move(pending_.front());
        pending_.pop_front();
        return m;
    }

    // The next message whose type is `type`, skipping others.
    std::optional<Json> next_of_type(const std::string& type, std::optional<int> timeout_ms = std::nullopt)
    {
        for (;;) {
            auto m = next(timeout_ms);
            if (!m || protocol::string_or(*m, "type") == type)
                return m;
        }
    }

    // Reads until the other side closes (what arrives meanwhile stays pending); false when it stays
    // open for the whole time.
    bool wait_closed(std::optional<int> timeout_ms = std::nullopt)
    {
        const auto deadline = deadline_after(timeout_ms);
        while (!closed_) {
            const int left = left_until(deadline);
            if (left <= 0)
                return false;
            fill(left);
        }
        return true;
    }

    // Messages read but not yet taken.
    std::size_t pending() const { return pending_.size(); }
    bool closed() const { return closed_; }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    Deadline deadline_after(std::optional<int> timeout_ms) const
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms.value_or(default_wait_ms_));
    }
    static int left_until(Deadline deadline)
    {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    }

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
    const int default_wait_ms_;
    protocol::MessageBuffer buffer_;
    std::deque<Json> pending_;
    bool closed_ = false;
};

} // namespace tarnwick::testing
