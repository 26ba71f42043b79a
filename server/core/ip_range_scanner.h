#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr std::int64_t MAX_SCAN_ADDRESSES = 65536;

// A range text that does not expand; the message is for the user.
class ScanSpecError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One address, a CIDR network (host bits allowed) or a start-end range, as dotted addresses in
// ascending order. Raises ScanSpecError.
std::vector<std::string> expand_ip_spec(const std::string& range_text, std::int64_t cap = MAX_SCAN_ADDRESSES);

// Finds listening agents by sending each address the discovery probe, on a bounded pool of its
// own threads.
class IPRangeScanner {
public:
    using Connector = std::function<platform::TcpSocketPtr(const std::string& address, int port, int timeout_ms)>;

    // Raises std::invalid_argument for a port outside 1-65535.
    explicit IPRangeScanner(int port = 9001, double timeout_seconds = 0.8, int workers = 64, std::string token = "",
                            std::string monitor_id = "", std::string monitor_name = "");
    ~IPRangeScanner();
    IPRangeScanner(const IPRangeScanner&) = delete;
    IPRangeScanner& operator=(const IPRangeScanner&) = delete;

    // Devices in the order their answers completed. Both callbacks run on the calling thread;
    // progress gets (finished, total). Raises ScanSpecError before any probe for a bad range.
    std::vector<Json> scan(const std::string& range_text, const std::function<void(const Json&)>& on_result = {},
                           const std::function<void(std::int64_t, std::int64_t)>& on_progress = {});

    // Asks a running scan to stop; any thread.
    void cancel();

    int port() const { return port_; }
    int timeout_ms() const { return timeout_ms_; }
    int workers() const { return workers_; }
    // A probe gives up after this much time in all, however its host trickles bytes; four
    // timeouts unless set.
    int probe_deadline_ms() const { return deadline_ms_ > 0 ? deadline_ms_ : timeout_ms_ * 4; }
    void set_probe_deadline_ms(int ms) { deadline_ms_ = ms; }

    // Opens the probe connections; tests map addresses to loopback listeners with it.
    void set_connector(Connector connector) { connector_ = std::move(connector); }

    // One probe; the discovered device, or null for no result.
    Json probe(const std::string& address);

private:
    int port_;
    int timeout_ms_;
    int workers_;
    int deadline_ms_ = 0;
    std::string token_;
    std::string monitor_id_;
    std::string monitor_name_;
    Connector connector_;
    std::atomic<bool> cancelled_{false};
    // Wakes the scanning thread for finished probes and for cancel().
    std::mutex scan_mutex_;
    std::condition_variable scan_cv_;
};

} // namespace tarnwick::monitor
