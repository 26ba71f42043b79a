#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/core/agent_clock.h"
#include "agent/core/agent_transport.h"
#include "agent/core/file_services.h"
#include "agent/core/policy_services.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// What every command family of the controller shares: the PC name, the transport, the clock, the
// id source, the replaceable system services, and the hooks through which a family asks its owner
// to publish a status, to compute the configuration revision or to tell a window something.
// Hooks left empty do nothing (the revision hook gives "").
class ControllerContext {
public:
    // Requests to the windows; the controller turns each into its signal.
    struct WindowRequests {
        std::function<void(const Json& lock_entry)> lock;
        std::function<void()> unlock;
        std::function<void()> show_status;
        std::function<void()> hide_status;
        std::function<void(const Json& params)> drop_point;
        std::function<void(const Json& payload)> status_content;
        std::function<void(const Json& prompt)> attendance;
        std::function<void(const Json& session)> session_status;
    };

    ControllerContext(std::string pc_name, AgentTransport* transport, std::shared_ptr<const AgentClock> clock = nullptr,
                      std::function<std::string(std::string_view prefix)> new_id = nullptr);

    const std::string& pc_name() const { return pc_name_; }
    const AgentClock& clock() const { return *clock_; }
    // A fresh id: the prefix, "-" and 32 hex digits.
    std::string new_id(std::string_view prefix) const { return new_id_(prefix); }

    // Never throw; each reports whether a monitor accepted the message.
    bool send_message(const Json& message) const;
    bool send_message_to(const Json& identity, const Json& message) const;
    bool send_event(std::string_view name, const Json& data) const;
    // True while at least one monitor is connected.
    bool connected() const;

    void publish_status() const;
    std::string config_revision() const;

    // Replaced whole; an empty member takes the system's own (call before any command).
    void set_policy_services(PolicyServices services);
    void set_file_services(FileServices services) { file_services_ = std::move(services); }
    const PolicyServices& policy() const { return policy_; }
    const FileServices& files() const { return file_services_; }

    std::function<void()> on_publish_status;
    std::function<std::string()> on_config_revision;
    WindowRequests windows;

private:
    std::string pc_name_;
    AgentTransport* transport_;
    std::shared_ptr<const AgentClock> clock_;
    std::function<std::string(std::string_view)> new_id_;
    PolicyServices policy_;
    FileServices file_services_;
};

} // namespace tarnwick::agent
