#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/json.h"
#include "server/core/client_registry.h"
#include "server/core/inbound_mailbox.h"
#include "server/core/server_command_dispatcher.h"

namespace tarnwick::monitor {

inline constexpr const char* DEFAULT_MONITOR_NAME = "Tarnwick Monitor TCP";
// Agents the hub remembers. Scans and saved labs add them under the names agents give; past the
// bound, a PC not yet known makes the hub forget the offline agent it learnt of longest ago (its
// retries stop). Connected agents and attempts in progress are never forgotten for it.
inline constexpr std::size_t MAX_AGENT_ENDPOINTS = 4096;

// One known agent, keyed by its PC name.
struct AgentEndpoint {
    std::string pc_name;
    std::string host;
    int port = 9001;
    std::string version;
    std::vector<std::string> capabilities;
    std::string device_id; // "" when the device gave none
};

// The endpoint of a discovered device or saved-lab device entry; nullopt for a device with
// neither PC name nor address, or with a port that is not 1-65535.
std::optional<AgentEndpoint> endpoint_from_device(const Json& device);

// A pending one-shot retry; cancel() keeps it from firing.
class RetryTimer {
public:
    virtual ~RetryTimer() = default;
    virtual void cancel() = 0;
};
using TimerStarter =
    std::function<std::shared_ptr<RetryTimer>(std::chrono::milliseconds delay, std::function<void()> fire)>;

using HubConnector = std::function<platform::TcpSocketPtr(const std::string& host, int port, int timeout_ms)>;

struct HubOptions {
    int connect_timeout_ms = 3000;
    // Opens the connection to an agent; empty for a plain TCP connect.
    HubConnector connect;
    std::vector<std::chrono::milliseconds> retry_delays = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(5), std::chrono::seconds(10),
                                                           std::chrono::seconds(30)};
    // Empty: one background thread per pending retry.
    TimerStarter start_timer;
    // Every connection's frames wait in a queue of their own, written by the connection's writer:
    // an agent that lets more than this wait, or whose write makes no progress within the send
    // time-out, is disconnected and reported. Nobody else ever waits for it.
    int send_timeout_ms = 10000;
    std::size_t max_queued_bytes = 8u << 20;
    // Keep-alive probes notice a PC that lost power: idle seconds, interval seconds, probes.
    int keepalive_idle_s = 30;
    int keepalive_interval_s = 10;
    int keepalive_probes = 3;
    // Stamps the registry's records; null: the system clock.
    std::shared_ptr<const protocol::Clock> clock;
    std::size_t max_endpoints = MAX_AGENT_ENDPOINTS;
    // How much of each connection's traffic may wait for the window (read by the worker).
    InboundOptions inbound;
};

// Listen mode: one outbound connection per known agent, a hello with the token and the monitor
// identity, a reader thread per connection and reconnects on a capped back-off.
class MonitorClientHub : public CommandTransport {
public:
    explicit MonitorClientHub(std::string token = "", std::string monitor_id = "",
                              std::string monitor_name = DEFAULT_MONITOR_NAME, HubOptions options = {});
    ~MonitorClientHub() override;
    MonitorClientHub(const MonitorClientHub&) = delete;
    MonitorClientHub& operator=(const MonitorClientHub&) = delete;

    // Set before start; they run on connection threads.
    std::function<void(const ClientRecordPtr&)> on_client_identified;
    std::function<void(const ClientRecordPtr&)> on_client_disconnected;
    std::function<void(const ClientRecordPtr&, Json)> on_message;
    std::function<void(const std::string&)> on_error;

    void start();
    void stop();
    bool is_running() const { return running_.load(); }

    // False when the device is ignored. A PC name that a device id holds never moves to another
    // device's address: such a device is refused and reported.
    bool add_device(const Json& device);
    bool connect_device(const AgentEndpoint& endpoint);
    int reconnect_offline();
    void remove_device(const std::string& pc_name);

    int send_command(const Json& message) override;
    bool send_to_connection(const ClientRecordPtr& record, const Json& message) override;

    ClientRegistry& registry() { return registry_; }
    const std::string& monitor_name() const { return monitor_name_; }
    std::optional<AgentEndpoint> endpoint(const std::string& pc_name) const;
    int retry_count(const std::string& pc_name) const;
    bool retry_pending(const std::string& pc_name) const;

private:
    struct PendingTimer {
        std::uint64_t generation = 0;
        std::shared_ptr<RetryTimer> timer;
    };

    // Threads started by the hub; finished ones are joined as new ones start, the rest on destruction.
    class ThreadSet {
    public:
        // Names the thread by the prefix and a running number.
        void spawn(const char* prefix, std::function<void()> fn);
        void join_all();

    private:
        std::uint64_t next_number_ = 0; // under mutex_
        struct Entry {
            std::thread thread;
            std::shared_ptr<std::atomic<bool>> done;
        };
        std::mutex mutex_;
        std::list<Entry> entries_;
    };

    void run_connection(AgentEndpoint endpoint);
    void read_loop(const ClientRecordPtr& record);
    void schedule_retry(const std::string& pc_name);
    void cancel_retry_locked(const std::string& pc_name);
    void remember_endpoint_locked(const AgentEndpoint& endpoint);
    void forget_endpoint_locked(const std::string& pc_name);
    void clear_in_progress(const std::string& pc_name);
    std::shared_ptr<RetryTimer> start_thread_timer(std::chrono::milliseconds delay, std::function<void()> fire);
    void report_error(const std::string& text);

    const std::string token_;
    const std::string monitor_id_;
    const std::string monitor_name_;
    const HubOptions options_;
    ClientRegistry registry_;
    std::atomic<bool> running_{false};

    mutable std::recursive_mutex mutex_;
    std::map<std::string, AgentEndpoint> endpoints_;
    std::list<std::string> endpoint_order_; // learnt of (or again) longest ago first
    std::map<std::string, std::list<std::string>::iterator> endpoint_places_;
    std::set<std::string> in_progress_;
    std::map<std::string, int> retry_counts_;
    std::map<std::string, PendingTimer> retry_timers_;
    std::uint64_t timer_generation_ = 0;

    ThreadSet threads_;
};

} // namespace tarnwick::monitor
