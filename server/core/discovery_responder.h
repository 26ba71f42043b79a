#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace tarnwick::monitor {

inline constexpr const char* DEFAULT_DISCOVERY_SERVER_NAME = "Tarnwick TCP";

// Where this machine's own addresses come from; each part is replaceable for tests.
struct AddressSources {
    // The local address on the route toward the asker; nullopt when there is no route.
    std::function<std::optional<std::string>(const std::string& asker)> toward = platform::local_address_toward;
    // The addresses the host name resolves to.
    std::function<std::vector<std::string>()> host_addresses;
    // The IPv4 addresses of the interfaces that are up.
    std::function<std::vector<std::string>()> interface_addresses;
};

// The address announced to an asker: the one on the route toward it; without a route, the host
// name's address, passing over loop-back ones (such as 127.0.1.1) while the host name or an
// interface offers a real address.
std::string announce_address(const std::string& asker, const AddressSources& sources = {});

struct DiscoveryResponderOptions {
    // "0.0.0.0" answers on every interface.
    std::string bind_host = "0.0.0.0";
    AddressSources addresses;
};

// Answers the UDP discovery request word with the announcement of this console's TCP server.
class DiscoveryResponder {
public:
    explicit DiscoveryResponder(int tcp_port = 9001, int discovery_port = 9002,
                                std::string server_name = DEFAULT_DISCOVERY_SERVER_NAME, std::string server_id = "",
                                DiscoveryResponderOptions options = {});
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // A failure to answer one datagram; the responder goes on answering. Runs on its thread.
    std::function<void(const std::string&)> on_error;

    // Binds to the discovery port (a bind error raises platform::SocketError) and starts answering.
    void start();
    void stop();
    bool is_running() const { return running_.load(); }

    // The announced TCP port; for a server whose port is known only once it listens.
    void set_tcp_port(int port) { tcp_port_.store(port); }
    int tcp_port() const { return tcp_port_.load(); }
    // The bound UDP port while running (the configured one before the first start).
    int discovery_port() const { return bound_port_.load(); }
    const std::string& server_name() const { return server_name_; }
    const std::string& server_id() const { return server_id_; }

private:
    void run(platform::UdpSocketPtr socket);
    void answer(const platform::UdpSocketPtr& socket, const platform::Datagram& datagram);
    void report_error(const std::string& text);
    void pause_after_error();

    std::atomic<int> tcp_port_;
    const int configured_port_;
    const std::string server_name_;
    const std::string server_id_;
    const DiscoveryResponderOptions options_;

    std::atomic<bool> running_{false};
    std::atomic<int> bound_port_;
    std::mutex lifecycle_mutex_;
    platform::UdpSocketPtr socket_;
    std::thread thread_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

} // namespace tarnwick::monitor

namespace tarnwick::monitor {

// The responder's bind address for a server bound to `server_host`: a loop-back server is
// reachable from this machine only, so its announcements stay on that address; any other server
// is announced on every interface.
std::string discovery_bind_host(const std::string& server_host);

} // namespace tarnwick::monitor
