#pragma once

// While a connect-mode agent without configured monitors has no monitor connected, it searches for
// monitors again every 15 seconds and adds the new ones to the running transport.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/shell/agent_log.h"
#include "agent/shell/monitor_targets.h"
#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr const char* DISCOVERY_THREAD_NAME = "agent-discovery";
inline constexpr std::chrono::milliseconds DISCOVERY_INTERVAL{15000};

// Set once by the shutdown; waiting on it wakes at once when it is set.
class StopFlag {
public:
    void set();
    bool is_set() const;
    // True when the flag is set, at the latest after `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

// What the loop needs of the outbound transport: whether any monitor is connected, and adding
// targets, which returns the monitor records of the members actually added.
struct DiscoveryTransport {
    std::function<bool()> connected;
    std::function<Json(const Json& targets)> add_monitors;

    template <class Transport> static DiscoveryTransport of(Transport& transport)
    {
        return {[&transport] { return transport.connected(); },
                [&transport](const Json& targets) { return transport.add_monitors(targets); }};
    }
};

struct DiscoveryLoopOptions {
    DiscoverySearch search;
    std::chrono::milliseconds interval = DISCOVERY_INTERVAL;
    LogFunction log; // empty: log_agent
};

// The loop's thread, joined when the loop is stopped or destroyed. Raises std::system_error when
// the thread cannot be started.
class DiscoveryLoop {
public:
    DiscoveryLoop(DiscoveryTransport transport, Json settings, std::shared_ptr<StopFlag> stop_flag,
                  DiscoveryLoopOptions options);
    ~DiscoveryLoop();
    DiscoveryLoop(const DiscoveryLoop&) = delete;
    DiscoveryLoop& operator=(const DiscoveryLoop&) = delete;

    // Sets the stop flag and waits for the thread, which ends at its next wake-up or after a
    // search that is running.
    void stop();

private:
    std::shared_ptr<StopFlag> stop_flag_;
    std::thread thread_;
};

// Starts the loop, or nothing when the settings list monitors.
std::unique_ptr<DiscoveryLoop> start_discovery_loop(DiscoveryTransport transport, const Json& settings,
                                                    std::shared_ptr<StopFlag> stop_flag, DiscoveryLoopOptions options);

// The loop's body, on the calling thread, until the stop flag is set.
void discovery_loop(const DiscoveryTransport& transport, const Json& settings, const StopFlag& stop_flag,
                    const DiscoveryLoopOptions& options);

} // namespace tarnwick::agent
