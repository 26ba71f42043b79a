#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/core/agent_clock.h"
#include "agent/core/agent_transport.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// An operation behind a handler key: takes the command's parameters, returns the command result
// (an object, or null for none) and raises on failure.
using CommandHandler = std::function<Json(const Json& params)>;
using HandlerTable = std::map<std::string, CommandHandler, std::less<>>;

// The boundary between protocol messages and the agent's operations: the allow-list, the
// exclusive command locks, replies to the source and command_applied events to every monitor.
class AgentCommandRouter {
public:
    // `transport` is not owned and may be null (nothing is then sent).
    AgentCommandRouter(std::string pc_name, AgentTransport* transport, HandlerTable handlers = {},
                       std::shared_ptr<const AgentClock> clock = nullptr);

    // Routes one decoded, stamped message. False when it is neither a command nor a file_ack;
    // true otherwise, whatever became of the command. Never throws.
    bool route(const Json& message) noexcept;

    // Copy of the lock table: command name to command lock record.
    std::map<std::string, Json> command_locks() const;

    // Public monitor identity of a source (id, name, host, port; never connection_id or a token).
    static Json public_identity(const Json& source);
    // Owner key of an identity: id, else name, else host, else "unknown".
    static std::string owner_key(const Json& identity);

    const std::string& pc_name() const { return pc_name_; }

private:
    struct LockEntry {
        Json record;
        double steady_deadline = 0.0; // pruning uses the steady clock, expires_at is for peers
    };

    bool route_command(const Json& message);
    // Takes the command's exclusive lock; the holder's record when refused, null when taken or
    // not needed.
    Json acquire_lock(const std::string& command, const Json& identity, bool& taken);
    void release_lock(const std::string& command);
    Json call_operation(const std::string& command, std::string_view handler_key, const Json& default_result,
                        const Json& params);

    void send_reply(const Json& source, const Json& reply);
    void send_all(const Json& message);
    void answer(const Json& message, const Json& source, const std::string& command, bool ok, const std::string& text,
                const Json& state);

    std::string pc_name_;
    AgentTransport* transport_;
    HandlerTable handlers_;
    std::shared_ptr<const AgentClock> clock_;

    mutable std::mutex locks_mutex_;
    std::map<std::string, LockEntry> command_locks_;
};

} // namespace tarnwick::agent
