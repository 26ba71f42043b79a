#pragma once

// A small agent stand-in on 127.0.0.1 (port 0): accepts connections, decodes what it receives and
// lets each test decide how to answer.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/framing.h"
#include "protocol/json.h"

namespace tarnwick::testing {

class LoopbackAgent {
public:
    struct Connection {
        platform::TcpSocketPtr socket;
        std::mutex send_mutex;
        void send_raw(const std::string& bytes)
        {
            std::lock_guard lock(send_mutex);
            try {
                socket->write_all(bytes);
            } catch (const std::exception&) {
            }
        }
        void send(const Json& message) { send_raw(protocol::encode_message(message)); }
    };
    using Responder = std::function<void(Connection&, const Json&)>;

    explicit LoopbackAgent(Responder responder = {}, int port = 0) : responder_(std::move(responder))
    {
        listener_ = platform::TcpListener::listen("127.0.0.1", port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackAgent() { stop(); }

    int port() const { return listener_->port(); }

    void stop()
    {
        if (stopped_.exchange(true))
            return;
        listener_->shutdown();
        accept_thread_.join();
        close_all();
        std::list<std::thread> readers;
        {
            std::lock_guard lock(mutex_);
            readers.swap(readers_);
        }
        for (auto& t : readers)
            t.join();
        listener_->close();
    }

    std::vector<Json> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Json> received_of_type(const std::string& type) const
    {
        std::vector<Json> out;
        for (const auto& m : received())
            if (m.value("type", "") == type)
                out.push_back(m);
        return out;
    }
    int accepted() const { return accepted_.load(); }
    int open_connections() const { return accepted_.load() - closed_.load(); }
    void send_to_all(const Json& message)
    {
        for (auto& c : snapshot())
            c->send(message);
    }
    void send_raw_to_all(const std::string& bytes)
    {
        for (auto& c : snapshot())
            c->send_raw(bytes);
    }
    void close_all()
    {
        for (auto& c : snapshot())
            c->socket->shutdown();
    }

private:
    std::vector<std::shared_ptr<Connection>> snapshot() const
    {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    void accept_loop()
    {
        for (;;) {
            platform::TcpSocketPtr socket;
            try {
                socket = listener_->accept(-1);
            } catch (const std::exception&) {
                return;
            }
            if (!socket)
                return;
            auto conn = std::make_shared<Connection>();
            conn->socket = socket;
            ++accepted_;
            std::lock_guard lock(mutex_);
            connections_.push_back(conn);
            readers_.emplace_back([this, conn] { read_loop(conn); });
        }
    }

    void read_loop(std::shared_ptr<Connection> conn)
    {
        protocol::MessageBuffer buffer;
        char bytes[65536];
        for (;;) {
            auto r = conn->socket->read(bytes, sizeof bytes);
            if (r.status != platform::ReadStatus::Data)
                break;
            std::vector<Json> messages;
            try {
                messages = buffer.feed(std::string_view(bytes, r.size));
            } catch (const std::exception&) {
                break;
            }
            for (const auto& m : messages) {
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(m);
                }
                if (responder_)
                    responder_(*conn, m);
            }
        }
        conn->socket->shutdown();
        ++closed_;
    }

    Responder responder_;
    platform::TcpListenerPtr listener_;
    std::thread accept_thread_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::list<std::thread> readers_;
    std::vector<Json> received_;
};

} // namespace tarnwick::testing
