#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

// One IPv4 address of a network interface as the system reports it.
struct InterfaceAddress {
    std::string address;
    std::string netmask;   // "" when it cannot be read
    std::string broadcast; // "" when the system reports none
};

// A discovery socket's local address ("" for an unbound socket) and the address it sends to.
struct DiscoveryEndpoint {
    std::string local_address;
    std::string broadcast_address;
    bool operator==(const DiscoveryEndpoint&) const = default;
};

struct DiscoveryOptions {
    // The interface addresses, or nullopt when no list is available. Empty: the system's list.
    std::function<std::optional<std::vector<InterfaceAddress>>()> interfaces;
    // Replaces the endpoints made from the interfaces; tests aim them at loopback.
    std::optional<std::vector<DiscoveryEndpoint>> endpoints;
    // The one socket used when no endpoint could be bound.
    DiscoveryEndpoint fallback{"", "255.255.255.255"};
    // How long each socket is waited on in one pass.
    int receive_timeout_ms = 250;
};

// IPv4 addresses of this machine's interfaces.
std::optional<std::vector<InterfaceAddress>> system_interface_addresses();

// True for a valid IPv4 address that is not loopback, link-local, multicast or unspecified.
bool usable_ipv4_address(const std::string& address);

// The limited broadcast first, then one endpoint per usable address (its reported broadcast, else
// the highest address of its network), without repeats.
std::vector<DiscoveryEndpoint> discovery_endpoints(const std::optional<std::vector<InterfaceAddress>>& interfaces);

// A discovered monitor (server_id, host, port, server_name) from one answer datagram, or nullopt
// when the datagram is not a usable announcement.
std::optional<Json> parse_discovery_answer(std::string_view datagram, const std::string& source_address);

// server_id when not empty, else host and port joined by a colon.
std::string discovered_monitor_key(const Json& monitor);

// One search: broadcasts the request word on every endpoint and collects the announcements, in the
// order in which their keys were first seen. Raises platform::SocketError when a socket cannot be
// created and std::invalid_argument for a port outside 1..65535.
Json discover_servers(int discovery_port = 9002, double timeout_seconds = 3, int attempts = 3,
                      const DiscoveryOptions& options = {});

// The first monitor of discover_servers, or null.
Json discover_server(int discovery_port = 9002, double timeout_seconds = 3, int attempts = 3,
                     const DiscoveryOptions& options = {});

} // namespace tarnwick::agent
