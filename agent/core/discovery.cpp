#include "agent/core/discovery.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "platform/socket.h"
#include "protocol/constants.h"
#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"

namespace tarnwick::agent {

namespace {

constexpr std::size_t ANSWER_SIZE = 4096;

std::optional<std::uint32_t> parse_ipv4(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(text)) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    bool ok = false;
    const std::uint32_t value = address.toIPv4Address(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::string ipv4_text(std::uint32_t value)
{
    return QHostAddress(value).toString().toStdString();
}

// The announcement's port: 9001 when missing, null or 0; nullopt when it is no usable port.
std::optional<int> announced_port(const Json& answer)
{
    const Json* v = protocol::find_member(answer, "port");
    if (!v || v->is_null())
        return protocol::DEFAULT_PORT;
    long long port = 0;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > 65535)
            return std::nullopt;
        port = v->get<long long>();
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || d < -1e9 || d > 1e9)
            return std::nullopt;
        port = static_cast<long long>(std::trunc(d));
    } else if (v->is_string()) {
        const std::string text = protocol::trimmed(v->get<std::string>());
        std::size_t i = text.empty() ? 1 : 0;
        if (!text.empty() && (text[0] == '+' || text[0] == '-'))
            i = 1;
        if (i >= text.size() || text.size() > 12 || text.find_first_not_of("0123456789", i) != std::string::npos)
            return std::nullopt;
        port = std::stoll(text);
    } else {
        return std::nullopt;
    }
    if (port == 0)
        return protocol::DEFAULT_PORT;
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<int>(port);
}

struct DiscoverySocket {
    platform::UdpSocketPtr socket;
    std::string broadcast_address;
};

std::vector<DiscoverySocket> open_sockets(const std::vector<DiscoveryEndpoint>& endpoints,
                                          const DiscoveryEndpoint& fallback)
{
    std::vector<DiscoverySocket> sockets;
    for (const auto& endpoint : endpoints) {
        platform::UdpSocketPtr socket;
        if (endpoint.local_address.empty()) {
            socket = platform::UdpSocket::create();
        } else {
            try {
                // Bound to the interface's address, so that the request leaves through it.
                socket = platform::UdpSocket::bind(endpoint.local_address, 0);
            } catch (const platform::SocketError&) {
                continue;
            }
        }
        socket->set_broadcast(true);
        sockets.push_back({socket, endpoint.broadcast_address});
    }
    if (sockets.empty()) {
        auto socket = fallback.local_address.empty() ? platform::UdpSocket::create()
                                                     : platform::UdpSocket::bind(fallback.local_address, 0);
        socket->set_broadcast(true);
        sockets.push_back({socket, fallback.broadcast_address});
    }
    return sockets;
}

} // namespace

std::optional<std::vector<InterfaceAddress>> system_interface_addresses()
{
    std::vector<InterfaceAddress> out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const auto& interface : interfaces) {
        for (const auto& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            InterfaceAddress a;
            a.address = entry.ip().toString().toStdString();
            if (!entry.netmask().isNull())
                a.netmask = entry.netmask().toString().toStdString();
            if (!entry.broadcast().isNull())
                a.broadcast = entry.broadcast().toString().toStdString();
            out.push_back(std::move(a));
        }
    }
    return out;
}

bool usable_ipv4_address(const std::string& address)
{
    auto value = parse_ipv4(address);
    if (!value)
        return false;
    const std::uint32_t v = *value;
    if (v == 0)
        return false;
    if ((v >> 24) == 127)
        return false;
    if ((v >> 16) == 0xA9FE) // 169.254.0.0/16
        return false;
    if ((v >> 28) == 0xE) // 224.0.0.0/4
        return false;
    return true;
}

std::vector<DiscoveryEndpoint> discovery_endpoints(const std::optional<std::vector<InterfaceAddress>>& interfaces)
{
    std::vector<DiscoveryEndpoint> endpoints{{"", "255.255.255.255"}};
    if (interfaces) {
        for (const auto& entry : *interfaces) {
            if (!usable_ipv4_address(entry.address))
                continue;
            std::string broadcast;
            if (parse_ipv4(entry.broadcast)) {
                broadcast = ipv4_text(*parse_ipv4(entry.broadcast));
            } else {
                auto mask = parse_ipv4(entry.netmask);
                if (!mask)
                    continue;
                broadcast = ipv4_text(*parse_ipv4(entry.address) | ~*mask);
            }
            DiscoveryEndpoint endpoint{ipv4_text(*parse_ipv4(entry.address)), broadcast};
            if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end())
                endpoints.push_back(std::move(endpoint));
        }
    }
    return endpoints;
}

std::optional<Json> parse_discovery_answer(std::string_view datagram, const std::string& source_address)
{
    Json answer;
    try {
        answer = protocol::parse_json_text(datagram);
    } catch (const protocol::ProtocolError&) {
        return std::nullopt;
    }
    if (!answer.is_object() || protocol::string_or(answer, "type") != protocol::DISCOVERY_RESPONSE)
        return std::nullopt;
    const auto port = announced_port(answer);
    if (!port)
        return std::nullopt;
    auto text = [&](std::string_view key) {
        const Json* v = protocol::find_member(answer, key);
        return v ? protocol::as_text(*v) : std::string();
    };
    std::string host = text("host");
    if (host.empty())
        host = source_address;
    Json monitor = Json::object();
    monitor["server_id"] = text("server_id");
    monitor["host"] = host;
    monitor["port"] = *port;
    monitor["server_name"] = text("server_name");
    return monitor;
}

std::string discovered_monitor_key(const Json& monitor)
{
    const std::string id = protocol::string_or(monitor, "server_id");
    if (!id.empty())
        return id;
    return protocol::string_or(monitor, "host") + ":" + std::to_string(protocol::get_int(monitor, "port").value_or(0));
}

Json discover_servers(int discovery_port, double timeout_seconds, int attempts, const DiscoveryOptions& options)
{
    if (discovery_port < 1 || discovery_port > 65535)
        throw std::invalid_argument("discovery port out of range: " + std::to_string(discovery_port));
    std::vector<DiscoveryEndpoint> endpoints;
    if (options.endpoints)
        endpoints = *options.endpoints;
    else
        endpoints = discovery_endpoints(options.interfaces ? options.interfaces() : system_interface_addresses());

    Json found = Json::array();
    if (attempts <= 0)
        return found;
    std::map<std::string, std::size_t> index;
    auto sockets = open_sockets(endpoints, options.fallback);
    struct Closer {
        std::vector<DiscoverySocket>& sockets;
        ~Closer()
        {
            for (auto& s : sockets)
                s.socket->close();
        }
    } closer{sockets};

    const std::string request(protocol::DISCOVERY_REQUEST);
    const auto limit = std::chrono::milliseconds(
        static_cast<long long>(std::max(0.0, std::isfinite(timeout_seconds) ? timeout_seconds : 0.0) * 1000.0));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (auto& s : sockets) {
            try {
                s.socket->send_to(request, s.broadcast_address, discovery_port);
            } catch (const platform::SocketError&) {
            }
        }
        while (std::chrono::steady_clock::now() < deadline) {
            bool received = false;
            for (auto& s : sockets) {
                std::optional<platform::Datagram> datagram;
                try {
                    datagram = s.socket->receive(ANSWER_SIZE, options.receive_timeout_ms);
                } catch (const platform::SocketError&) {
                    continue;
                }
                if (!datagram)
                    continue;
                received = true;
                auto monitor = parse_discovery_answer(datagram->data, datagram->address);
                if (!monitor)
                    continue;
                const std::string key = discovered_monitor_key(*monitor);
                auto it = index.find(key);
                if (it == index.end()) {
                    index.emplace(key, found.size());
                    found.push_back(std::move(*monitor));
                } else {
                    found[it->second] = std::move(*monitor);
                }
            }
            if (!received)
                break;
        }
    }
    return found;
}

Json discover_server(int discovery_port, double timeout_seconds, int attempts, const DiscoveryOptions& options)
{
    Json found = discover_servers(discovery_port, timeout_seconds, attempts, options);
    return found.empty() ? Json(nullptr) : found[0];
}

} // namespace tarnwick::agent
