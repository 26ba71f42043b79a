#pragma once

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/core/agent_transport.h"
#include "protocol/framing.h"
#include "protocol/json_access.h"

namespace tarnwick::agent::testing {

// Records every message the agent sends. Messages are framed as a real transport would, so a
// message too large for the wire raises like it does there.
class FakeTransport : public AgentTransport {
public:
    struct Sent {
        bool to_all = true;
        Json identity; // the addressed identity for send_to_monitor
        Json message;
    };

    bool send(const Json& message) override
    {
        protocol::encode_message(message);
        std::lock_guard<std::mutex> guard(mutex_);
        sent_.push_back({true, nullptr, message});
        return accept_all_;
    }

    bool send_to_monitor(const Json& identity, const Json& message) override
    {
        protocol::encode_message(message);
        std::lock_guard<std::mutex> guard(mutex_);
        const std::string key = protocol::string_or(identity, "connection_id", protocol::string_or(identity, "id"));
        if (closed_.count(key))
            return false;
        sent_.push_back({false, identity, message});
        return true;
    }

    bool offers_send_to_monitor() const override { return offers_send_to_monitor_; }
    bool connected() const override { return connected_; }

    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    // The messages of one type, in order.
    std::vector<Json> of_type(const std::string& type) const
    {
        std::vector<Json> out;
        for (const auto& s : sent())
            if (protocol::string_or(s.message, "type") == type)
                out.push_back(s.message);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sent_.clear();
    }
    // A connection (by connection_id, else monitor id) that is gone: send_to_monitor fails.
    void close_connection(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_.insert(key);
    }

    bool offers_send_to_monitor_ = true;
    bool connected_ = true;
    bool accept_all_ = true;

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::set<std::string> closed_;
};

} // namespace tarnwick::agent::testing
