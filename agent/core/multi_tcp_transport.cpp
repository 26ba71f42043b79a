#include "agent/core/multi_tcp_transport.h"

#include <algorithm>
#include <cctype>

#include "platform/callback_guard.h"
#include "protocol/constants.h"
#include "protocol/json_access.h"
#include "protocol/text_rules.h"

namespace tarnwick::agent {

using protocol::as_text;
using protocol::find_member;

namespace {

std::string text_of(const Json& record, std::string_view key)
{
    const Json* v = find_member(record, key);
    return v ? as_text(*v) : std::string();
}

// The target's port when it is a usable port number; 9001 otherwise.
int target_port(const Json& target)
{
    auto port = protocol::get_int(target, "port");
    if (port && *port >= 1 && *port <= 65535)
        return static_cast<int>(*port);
    return protocol::DEFAULT_PORT;
}

std::string target_host(const Json& target)
{
    return protocol::trimmed(text_of(target, "host"));
}

} // namespace

std::string monitor_key(const Json& target)
{
    if (!target.is_object())
        return {};
    std::string host = target_host(target);
    if (host.empty())
        return {};
    return protocol::lower_ascii(host) + ":" + std::to_string(target_port(target));
}

Json member_monitor_record(const Json& target)
{
    Json record = target.is_object() ? target : Json::object();
    std::string id = text_of(target, "id");
    if (id.empty())
        id = text_of(target, "name");
    if (id.empty())
        id = target_host(target) + ":" + std::to_string(target_port(target));
    record["id"] = id;
    return record;
}

Json source_identity(const Json& monitor)
{
    Json identity = monitor.is_object() ? monitor : Json::object();
    identity.erase("auth_token");
    return identity;
}

MultiTCPAgentTransport::MultiTCPAgentTransport(const Json& monitors, std::string pc_name, std::string version,
                                               std::vector<std::string> capabilities, double heartbeat_interval_seconds,
                                               TransportOptions options, double reconnect_delay_seconds)
    : pc_name_(pc_name.empty() ? platform::host_name() : std::move(pc_name)), version_(std::move(version)),
      capabilities_(std::move(capabilities)), heartbeat_interval_seconds_(heartbeat_interval_seconds),
      options_(std::move(options)), reconnect_delay_seconds_(reconnect_delay_seconds)
{
    if (!monitors.is_array())
        return;
    for (const auto& target : monitors) {
        monitors_.push_back(target);
        transports_.push_back(make_member(target));
        const std::string key = monitor_key(target);
        if (!key.empty())
            keys_.insert(key);
    }
}

MultiTCPAgentTransport::~MultiTCPAgentTransport()
{
    for (const auto& member : snapshot())
        if (member->runs_on_own_thread())
            platform::refuse_destruction("MultiTCPAgentTransport");
    stop();
}

std::shared_ptr<TCPAgentTransport> MultiTCPAgentTransport::make_member(const Json& target)
{
    auto member = std::make_shared<TCPAgentTransport>(target_host(target), target_port(target), pc_name_, version_,
                                                      capabilities_, protocol::string_or(target, "auth_token"),
                                                      reconnect_delay_seconds_, heartbeat_interval_seconds_, options_);
    member->monitor = member_monitor_record(target);
    const Json record = member->monitor;
    const Json identity = source_identity(record);
    const std::string member_id = protocol::string_or(record, "id");

    member->heartbeat_state_provider = [this]() -> Json {
        return heartbeat_state_provider ? heartbeat_state_provider() : Json(nullptr);
    };
    member->on_connected = [this, record] {
        if (on_connected)
            on_connected(record);
    };
    member->on_disconnected = [this, record] {
        if (on_disconnected)
            on_disconnected(record);
    };
    member->on_error = [this, member_id](const std::string& text) {
        if (on_error)
            on_error(member_id + ": " + text);
    };
    member->on_message = [this, identity](const Json& message) {
        Json stamped = message;
        if (stamped.is_object())
            stamped["_source_monitor"] = identity;
        if (!on_message)
            return;
        std::lock_guard command(command_lock_);
        on_message(stamped);
    };
    return member;
}

std::vector<std::shared_ptr<TCPAgentTransport>> MultiTCPAgentTransport::snapshot() const
{
    std::lock_guard lock(lock_);
    return transports_;
}

bool MultiTCPAgentTransport::connected() const
{
    for (const auto& member : snapshot())
        if (member->connected())
            return true;
    return false;
}

void MultiTCPAgentTransport::start()
{
    std::lock_guard lock(lock_);
    running_.store(true);
    for (const auto& member : transports_)
        start_member(*member);
}

void MultiTCPAgentTransport::start_member(TCPAgentTransport& member)
{
    try {
        member.start();
    } catch (const std::exception& e) {
        // That one monitor goes without a connection; the others are served.
        if (on_error)
            on_error(protocol::string_or(member.monitor, "id") + ": cannot start its connection: " + e.what());
    }
}

void MultiTCPAgentTransport::stop()
{
    std::vector<std::shared_ptr<TCPAgentTransport>> members;
    {
        std::lock_guard lock(lock_);
        running_.store(false);
        members = transports_;
    }
    // Outside the lock: a member's thread may be inside send() and need a snapshot to finish.
    for (const auto& member : members)
        member->stop();
}

bool MultiTCPAgentTransport::send(const Json& message)
{
    bool any = false;
    for (const auto& member : snapshot())
        if (member->send(message))
            any = true;
    return any;
}

bool MultiTCPAgentTransport::send_to_monitor(const Json& monitor, const Json& message)
{
    const std::string id = monitor.is_object() ? text_of(monitor, "id") : as_text(monitor);
    if (id.empty())
        return false;
    std::shared_ptr<TCPAgentTransport> target;
    for (const auto& member : snapshot()) {
        if (protocol::string_or(member->monitor, "id") == id) {
            target = member;
            break;
        }
    }
    return target ? target->send(message) : false;
}

Json MultiTCPAgentTransport::add_monitors(const Json& monitors)
{
    Json added = Json::array();
    if (!monitors.is_array())
        return added;
    std::lock_guard lock(lock_);
    for (const auto& target : monitors) {
        const std::string key = monitor_key(target);
        if (key.empty() || keys_.count(key))
            continue;
        auto member = make_member(target);
        transports_.push_back(member);
        monitors_.push_back(target);
        keys_.insert(key);
        added.push_back(member->monitor);
        if (running_.load())
            start_member(*member);
    }
    return added;
}

Json MultiTCPAgentTransport::monitors() const
{
    std::lock_guard lock(lock_);
    return monitors_;
}

Json MultiTCPAgentTransport::member_monitors() const
{
    Json out = Json::array();
    for (const auto& member : snapshot())
        out.push_back(member->monitor);
    return out;
}

} // namespace tarnwick::agent
