#include "server/core/discovery_responder.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <chrono>

#include "protocol/handshake.h"
#include "platform/thread_entry.h"
#include "platform/callback_guard.h"

namespace tarnwick::monitor {

namespace {

constexpr std::size_t DATAGRAM_SIZE = 2048;
// After a failed receive, so that a lasting fault cannot spin a core.
constexpr auto ERROR_PAUSE = std::chrono::milliseconds(100);

bool is_loopback(const std::string& address)
{
    return address.rfind("127.", 0) == 0;
}

bool usable(const std::string& address)
{
    return !address.empty() && address != "0.0.0.0";
}

std::vector<std::string> host_name_addresses()
{
    try {
        return platform::resolve_ipv4(platform::host_name());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> up_interface_addresses()
{
    std::vector<std::string> out;
    for (const auto& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const auto& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                out.push_back(ip.toString().toStdString());
        }
    }
    return out;
}

} // namespace

std::string announce_address(const std::string& asker, const AddressSources& sources)
{
    const auto toward = sources.toward ? sources.toward(asker) : platform::local_address_toward(asker);
    if (toward && usable(*toward))
        return *toward;
    const auto hosts = sources.host_addresses ? sources.host_addresses() : host_name_addresses();
    for (const auto& a : hosts)
        if (usable(a) && !is_loopback(a))
            return a;
    const auto interfaces = sources.interface_addresses ? sources.interface_addresses() : up_interface_addresses();
    for (const auto& a : interfaces)
        if (usable(a) && !is_loopback(a))
            return a;
    for (const auto& a : hosts)
        if (usable(a))
            return a;
    return "127.0.0.1";
}

DiscoveryResponder::DiscoveryResponder(int tcp_port, int discovery_port, std::string server_name, std::string server_id,
                                       DiscoveryResponderOptions options)
    : tcp_port_(tcp_port), configured_port_(discovery_port), server_name_(std::move(server_name)),
      server_id_(std::move(server_id)), options_(std::move(options)), bound_port_(discovery_port)
{
}

DiscoveryResponder::~DiscoveryResponder()
{
    platform::refuse_destruction_from_inside(this, "DiscoveryResponder");
    stop();
}

void DiscoveryResponder::start()
{
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (running_.load())
        return;
    if (thread_.joinable())
        thread_.join();
    auto socket = platform::UdpSocket::bind(options_.bind_host, configured_port_);
    socket_ = socket;
    bound_port_.store(socket->port());
    running_.store(true);
    thread_ = platform::start_thread("tcp-discovery", [this, socket] { run(socket); });
}

void DiscoveryResponder::stop()
{
    std::lock_guard lifecycle(lifecycle_mutex_);
    {
        std::lock_guard wake(wake_mutex_);
        running_.store(false);
    }
    wake_.notify_all();
    if (socket_)
        socket_->shutdown();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    if (socket_) {
        try {
            socket_->close();
        } catch (...) {
        }
        socket_.reset();
    }
}

void DiscoveryResponder::report_error(const std::string& text)
{
    if (on_error)
        platform::call_guarded([&] { on_error(text); });
}

void DiscoveryResponder::pause_after_error()
{
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, ERROR_PAUSE, [this] { return !running_.load(); });
}

void DiscoveryResponder::answer(const platform::UdpSocketPtr& socket, const platform::Datagram& datagram)
{
    const std::string host = announce_address(datagram.address, options_.addresses);
    socket->send_to(protocol::discovery_announcement(server_id_, server_name_, host, tcp_port_.load()),
                    datagram.address, datagram.port);
}

void DiscoveryResponder::run(platform::UdpSocketPtr socket)
{
    platform::InsideScope inside(this);
    while (running_.load()) {
        std::optional<platform::Datagram> datagram;
        try {
            datagram = socket->receive(DATAGRAM_SIZE, -1);
        } catch (const std::exception& e) {
            if (!running_.load())
                break;
            report_error(std::string("discovery receive failed: ") + e.what());
            pause_after_error();
            continue;
        }
        if (!datagram || !protocol::is_discovery_request(datagram->data))
            continue;
        try {
            answer(socket, *datagram);
        } catch (const std::exception& e) {
            // One asker that cannot be answered does not end discovery for the others.
            report_error("discovery answer to " + datagram->address + ":" + std::to_string(datagram->port) +
                         " failed: " + e.what());
        }
    }
}

} // namespace tarnwick::monitor

namespace tarnwick::monitor {

std::string discovery_bind_host(const std::string& server_host)
{
    return server_host.rfind("127.", 0) == 0 ? server_host : "0.0.0.0";
}

} // namespace tarnwick::monitor
