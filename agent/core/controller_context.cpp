#include "agent/core/controller_context.h"

#include <QDebug>

#include <exception>

#include "agent/core/agent_utils.h"
#include "agent/core/log_category.h"
#include "platform/crypto.h"
#include "platform/keystroke.h"
#include "protocol/messages.h"

namespace tarnwick::agent {

namespace {

std::string random_hex_bytes(int count)
{
    const std::string bytes = platform::random_bytes(static_cast<std::size_t>(count));
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

PolicyServices default_policy_services()
{
    PolicyServices s;
    s.processes = &platform::system_process_control();
    s.close_tab_keystroke = &platform::send_close_tab_keystroke;
    s.launch_power_command = &platform::start_power_command;
    s.random_hex = &random_hex_bytes;
    s.hash_password = [](const std::string& password) { return hash_password(password); };
    s.set_start_with_windows = [](bool enabled, const std::string& name) {
        return agent::set_start_with_windows(enabled, name);
    };
    return s;
}

} // namespace

ControllerContext::ControllerContext(std::string pc_name, AgentTransport* transport,
                                     std::shared_ptr<const AgentClock> clock,
                                     std::function<std::string(std::string_view)> new_id)
    : pc_name_(std::move(pc_name)), transport_(transport), clock_(clock ? std::move(clock) : system_agent_clock()),
      new_id_(new_id ? std::move(new_id) : [](std::string_view prefix) { return protocol::new_id(prefix); }),
      policy_(default_policy_services())
{
}

bool ControllerContext::send_message(const Json& message) const
{
    if (!transport_)
        return false;
    try {
        return transport_->send(message);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Agent message not sent: %s", e.what());
        return false;
    }
}

bool ControllerContext::send_message_to(const Json& identity, const Json& message) const
{
    if (!transport_)
        return false;
    try {
        return transport_->send_to_monitor(identity, message);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Agent message not sent to its monitor: %s", e.what());
        return false;
    }
}

bool ControllerContext::send_event(std::string_view name, const Json& data) const
{
    return send_message(protocol::event(pc_name_, std::string(name), data));
}

bool ControllerContext::connected() const
{
    return transport_ && transport_->connected();
}

void ControllerContext::publish_status() const
{
    if (on_publish_status)
        on_publish_status();
}

std::string ControllerContext::config_revision() const
{
    return on_config_revision ? on_config_revision() : std::string();
}

void ControllerContext::set_policy_services(PolicyServices services)
{
    PolicyServices defaults = default_policy_services();
    if (!services.processes)
        services.processes = defaults.processes;
    if (!services.close_tab_keystroke)
        services.close_tab_keystroke = defaults.close_tab_keystroke;
    if (!services.launch_power_command)
        services.launch_power_command = defaults.launch_power_command;
    if (!services.random_hex)
        services.random_hex = defaults.random_hex;
    if (!services.hash_password)
        services.hash_password = defaults.hash_password;
    if (!services.set_start_with_windows)
        services.set_start_with_windows = defaults.set_start_with_windows;
    policy_ = std::move(services);
}

} // namespace tarnwick::agent
