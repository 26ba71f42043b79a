#pragma once

// Minimal in-process agent listeners for the console benchmarks: each accepts the hub, reads its
// frames and answers every command with a reply and a command_applied event.

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/framing.h"
#include "protocol/messages.h"

namespace tarnwick::bench {

class BenchAgent {
public:
    explicit BenchAgent(std::string pc_name, bool answer = true) : pc_name_(std::move(pc_name)), answer_(answer)
    {
        listener_ = platform::TcpListener::listen("127.0.0.1", 0);
        accept_ = std::thread([this] { run(); });
    }
    ~BenchAgent()
    {
        listener_->shutdown();
        accept_.join();
        std::lock_guard lock(mutex_);
        for (auto& s : sockets_)
            s->shutdown();
        for (auto& t : readers_)
            t.join();
    }
    int port() const { return listener_->port(); }
    const std::string& pc_name() const { return pc_name_; }

private:
    void run()
    {
        for (;;) {
            platform::TcpSocketPtr s;
            try {
                s = listener_->accept(-1);
            } catch (...) {
                return;
            }
            if (!s)
                return;
            std::lock_guard lock(mutex_);
            sockets_.push_back(s);
            readers_.emplace_back([this, s] { read(s); });
        }
    }
    void read(platform::TcpSocketPtr s)
    {
        s->set_nodelay(true);
        protocol::MessageBuffer buffer;
        std::string bytes(65536, '\0');
        for (;;) {
            auto r = s->read(bytes.data(), bytes.size());
            if (r.status != platform::ReadStatus::Data)
                return;
            try {
                std::string out;
                for (const auto& m : buffer.feed(std::string_view(bytes.data(), r.size))) {
                    if (!answer_ || m.value("type", "") != "command")
                        continue;
                    const std::string id = m["id"].get<std::string>();
                    protocol::append_encoded_message(out, protocol::reply(id, pc_name_, true, "Command applied"));
                    protocol::append_encoded_message(
                        out, protocol::event(pc_name_, "command_applied",
                                             Json{{"command_id", id}, {"command", m["command"]}, {"ok", true}}));
                }
                if (!out.empty())
                    s->write_all(out);
            } catch (...) {
                return;
            }
        }
    }

    std::string pc_name_;
    bool answer_;
    platform::TcpListenerPtr listener_;
    std::thread accept_;
    std::mutex mutex_;
    std::vector<platform::TcpSocketPtr> sockets_;
    std::list<std::thread> readers_;
};

// Resident memory of this process in KiB, from /proc/self/status.
inline long resident_kib()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

} // namespace tarnwick::bench
