#include "agent/shell/monitor_targets.h"

#include "agent/core/discovery.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

using protocol::as_text;
using protocol::find_member;
using protocol::truthy;

namespace {

int port_or(const Json& settings, const char* key, int fallback)
{
    const auto port = protocol::get_int(settings, key);
    return port && *port >= 1 && *port <= 65535 ? static_cast<int>(*port) : fallback;
}

// The member as text when it is set and not empty; discovery fields are texts, but a console may
// write anything.
std::string text_member(const Json& record, const char* key)
{
    const Json* value = find_member(record, key);
    return value && truthy(*value) ? as_text(*value) : std::string();
}

Json copy_member(const Json& record, const char* key)
{
    const Json* value = find_member(record, key);
    return value ? *value : Json();
}

} // namespace

DiscoverySearch system_discovery_search()
{
    return [](int discovery_port, double timeout_seconds, int attempts) {
        return discover_servers(discovery_port, timeout_seconds, attempts);
    };
}

int settings_server_port(const Json& settings)
{
    return port_or(settings, "server_port", 9001);
}

int settings_discovery_port(const Json& settings)
{
    return port_or(settings, "discovery_port", 9002);
}

Json discovery_targets(const Json& discovered, const Json& settings)
{
    const std::string token = protocol::string_or(settings, "auth_token");
    Json targets = Json::array();
    if (!discovered.is_array())
        return targets;
    int index = 0;
    for (const Json& monitor : discovered) {
        const std::string server_id = text_member(monitor, "server_id");
        const std::string server_name = text_member(monitor, "server_name");
        const Json host = copy_member(monitor, "host");
        Json target = Json::object();
        target["id"] = !server_id.empty()     ? server_id
                       : !server_name.empty() ? server_name
                                              : "discovered-" + std::to_string(index + 1);
        target["name"] = !server_name.empty() ? Json(server_name) : host;
        target["host"] = host;
        target["port"] = copy_member(monitor, "port");
        target["auth_token"] = token;
        target["priority"] = index;
        targets.push_back(std::move(target));
        ++index;
    }
    return targets;
}

std::string monitor_targets_text(const Json& targets)
{
    if (!targets.is_array() || targets.empty())
        return "none";
    std::string text;
    for (const Json& target : targets) {
        std::string label = text_member(target, "name");
        if (label.empty())
            label = text_member(target, "id");
        if (label.empty())
            label = text_member(target, "host");
        if (!text.empty())
            text += ", ";
        const Json* host = find_member(target, "host");
        const Json* port = find_member(target, "port");
        text += label + "=" + (host ? as_text(*host) : std::string()) + ":" + (port ? as_text(*port) : std::string());
    }
    return text;
}

Json resolve_monitor_targets(const Json& settings, const DiscoverySearch& search, const LogFunction& log)
{
    const LogFunction write = log ? log : LogFunction([](const std::string& m) { log_agent(m); });
    const Json* configured = find_member(settings, "monitors");
    if (configured && configured->is_array() && !configured->empty())
        return *configured;

    const Json found = search ? search(settings_discovery_port(settings), 3.0, 3) : Json::array();
    if (found.is_array() && !found.empty()) {
        write("Discovered TCP monitors: " + monitor_targets_text(found));
        return discovery_targets(found, settings);
    }
    const int port = settings_server_port(settings);
    write("TCP server discovery failed; falling back to 127.0.0.1:" + std::to_string(port));
    Json fallback = Json::object();
    fallback["id"] = "fallback-local";
    fallback["name"] = "127.0.0.1";
    fallback["host"] = "127.0.0.1";
    fallback["port"] = port;
    fallback["auth_token"] = protocol::string_or(settings, "auth_token");
    fallback["priority"] = 0;
    return Json::array({fallback});
}

} // namespace tarnwick::agent
