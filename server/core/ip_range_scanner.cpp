#include "server/core/ip_range_scanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "platform/thread_entry.h"
#include "platform/callback_guard.h"
#include "protocol/framing.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "protocol/text_rules.h"

namespace tarnwick::monitor {
namespace {

std::string with_separators(std::int64_t n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return n < 0 ? "-" + out : out;
}

// Four decimal octets 0-255 without leading zeros.
bool parse_ipv4(const std::string& text, std::uint32_t& out)
{
    std::uint32_t value = 0;
    int octets = 0;
    std::size_t i = 0;
    while (octets < 4) {
        std::size_t start = i;
        std::uint32_t octet = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) {
            octet = octet * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
        }
        const std::size_t len = i - start;
        if (len == 0 || len > 3 || octet > 255 || (len > 1 && text[start] == '0'))
            return false;
        value = (value << 8) | octet;
        ++octets;
        if (octets < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    out = value;
    return true;
}

std::uint32_t address_or_fail(const std::string& text)
{
    std::uint32_t v = 0;
    if (!parse_ipv4(text, v))
        throw ScanSpecError("'" + text + "' does not appear to be an IPv4 address");
    return v;
}

std::string dotted(std::uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
}

std::vector<std::string> sequence(std::uint64_t first, std::uint64_t count)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k)
        out.push_back(dotted(static_cast<std::uint32_t>(first + k)));
    return out;
}

std::optional<std::string> text_field(const Json& answer, const char* key)
{
    const Json* v = protocol::find_member(answer, key);
    if (!v || v->is_null())
        return std::string();
    if (v->is_object() || v->is_array())
        return std::nullopt;
    return protocol::as_text(*v);
}

Json device_from_answer(const Json& answer, const std::string& address, int port, std::int64_t response_ms)
{
    auto device_id = text_field(answer, "device_id");
    auto pc_name = text_field(answer, "pc_name");
    auto version = text_field(answer, "version");
    if (!device_id || !pc_name || !version)
        return nullptr;
    Json capabilities = Json::array();
    if (const Json* c = protocol::find_member(answer, "capabilities"); c && !c->is_null()) {
        if (!c->is_array())
            return nullptr;
        capabilities = *c;
    }
    Json protocol_version = 1;
    if (const Json* p = protocol::find_member(answer, "protocol_version"); p && !p->is_null()) {
        if (!p->is_number())
            return nullptr;
        protocol_version = *p;
    }
    Json device = Json::object();
    device["device_id"] = *device_id;
    device["pc_name"] = *pc_name;
    device["ip_address"] = address;
    device["port"] = port;
    device["version"] = *version;
    device["capabilities"] = std::move(capabilities);
    device["protocol_version"] = std::move(protocol_version);
    device["response_ms"] = response_ms;
    return device;
}

} // namespace

std::vector<std::string> expand_ip_spec(const std::string& range_text, std::int64_t cap)
{
    const std::string text = protocol::trimmed(range_text);
    if (text.empty())
        throw ScanSpecError("Enter an IP address, CIDR network, or start-end range");
    if (const auto dash = text.find('-'); dash != std::string::npos) {
        const std::uint32_t start = address_or_fail(protocol::trimmed(text.substr(0, dash)));
        const std::uint32_t end = address_or_fail(protocol::trimmed(text.substr(dash + 1)));
        if (end < start)
            throw ScanSpecError("Range end must not be before range start");
        const std::int64_t count = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start) + 1;
        if (count > cap)
            throw ScanSpecError("Range contains " + with_separators(count) + " addresses; limit is " +
                                with_separators(cap));
        return sequence(start, static_cast<std::uint64_t>(count));
    }
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        const std::string host = text.substr(0, slash);
        const std::string prefix_text = text.substr(slash + 1);
        std::uint32_t address = 0;
        const bool digits =
            !prefix_text.empty() && prefix_text.size() <= 2 &&
            std::all_of(prefix_text.begin(), prefix_text.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int prefix = digits ? std::stoi(prefix_text) : -1;
        if (!parse_ipv4(host, address) || prefix < 0 || prefix > 32)
            throw ScanSpecError("'" + text + "' does not appear to be an IPv4 network");
        const std::uint64_t total = std::uint64_t{1} << (32 - prefix);
        const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
        const std::uint64_t network = address & mask;
        const std::int64_t usable = static_cast<std::int64_t>(prefix <= 30 ? total - 2 : total);
        if (usable > cap)
            throw ScanSpecError("Network contains " + with_separators(usable) + " usable addresses; limit is " +
                                with_separators(cap));
        return prefix <= 30 ? sequence(network + 1, total - 2) : sequence(network, total);
    }
    return {dotted(address_or_fail(text))};
}

IPRangeScanner::IPRangeScanner(int port, double timeout_seconds, int workers, std::string token, std::string monitor_id,
                               std::string monitor_name)
    : port_(port), token_(std::move(token)), monitor_id_(std::move(monitor_id)), monitor_name_(std::move(monitor_name))
{
    if (port < 1 || port > 65535)
        throw std::invalid_argument("port must be 1-65535");
    if (!(timeout_seconds >= 0.1)) // NaN too
        timeout_seconds = 0.1;
    timeout_seconds = std::min(timeout_seconds, 3600.0);
    timeout_ms_ = static_cast<int>(std::lround(timeout_seconds * 1000));
    workers_ = std::clamp(workers, 1, 256);
}

IPRangeScanner::~IPRangeScanner()
{
    platform::refuse_destruction_from_inside(this, "IPRangeScanner");
}

void IPRangeScanner::cancel()
{
    {
        std::lock_guard lock(scan_mutex_);
        cancelled_.store(true);
    }
    scan_cv_.notify_all();
}

Json IPRangeScanner::probe(const std::string& address)
{
    using Clock = std::chrono::steady_clock;
    if (cancelled_.load())
        return nullptr;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(probe_deadline_ms());
    Json request = protocol::discovery_request(monitor_id_, monitor_name_, std::nullopt,
                                               token_.empty() ? std::nullopt : std::optional<std::string>(token_));
    const std::string request_id = request["id"].get<std::string>();
    platform::TcpSocketPtr socket;
    Json device = nullptr;
    try {
        socket = connector_ ? connector_(address, port_, timeout_ms_)
                            : platform::TcpSocket::connect(address, port_, timeout_ms_);
        if (!socket)
            return nullptr;
        socket->set_send_timeout(timeout_ms_);
        socket->write_all(protocol::encode_message(request));
        protocol::MessageBuffer buffer;
        char bytes[4096];
        constexpr int SLICE_MS = 50;
        bool decided = false;
        while (!decided && !cancelled_.load()) {
            // Each read waits at most the timeout, in slices so a cancel is seen promptly.
            int waited = 0;
            platform::ReadResult r;
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                const int slice = static_cast<int>(std::min<long long>({SLICE_MS, timeout_ms_ - waited, left}));
                if (slice <= 0 || cancelled_.load()) {
                    r.status = platform::ReadStatus::Timeout;
                    break;
                }
                r = socket->read(bytes, sizeof bytes, slice);
                if (r.status != platform::ReadStatus::Timeout)
                    break;
                waited += slice;
            }
            if (r.status != platform::ReadStatus::Data)
                break;
            auto messages = buffer.feed(std::string_view(bytes, r.size));
            if (messages.empty())
                continue;
            decided = true;
            const Json& answer = messages.front();
            if (protocol::string_or(answer, "type") == "discovery_response" &&
                protocol::string_or(answer, "id") == request_id) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                device = device_from_answer(answer, address, port_, std::llround(ms));
            }
        }
    } catch (...) {
        device = nullptr;
    }
    if (socket) {
        socket->shutdown();
        socket->close();
    }
    if (cancelled_.load())
        return nullptr;
    return device;
}

std::vector<Json> IPRangeScanner::scan(const std::string& range_text, const std::function<void(const Json&)>& on_result,
                                       const std::function<void(std::int64_t, std::int64_t)>& on_progress)
{
    // The callbacks run on this thread, inside the scan.
    platform::InsideScope inside(this);
    cancelled_.store(false);
    const std::vector<std::string> addresses = expand_ip_spec(range_text);
    const auto total = static_cast<std::int64_t>(addresses.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> withdrawn{false};
    std::deque<Json> finished; // under scan_mutex_

    auto work = [&] {
        platform::InsideScope inside_worker(this);
        for (;;) {
            if (withdrawn.load() || cancelled_.load())
                return;
            const std::size_t i = next.fetch_add(1);
            if (i >= addresses.size())
                return;
            Json result = probe(addresses[i]);
            {
                std::lock_guard lock(scan_mutex_);
                finished.push_back(std::move(result));
            }
            scan_cv_.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const int count = static_cast<int>(std::min<std::int64_t>(workers_, total));
    pool.reserve(static_cast<std::size_t>(count));
    // "scan-<scan>-<worker>" stays whole within the system's limit and apart from other scans.
    static std::atomic<unsigned> scans{0};
    const std::string prefix = "scan-" + std::to_string(scans.fetch_add(1) % 1000) + "-";
    for (int k = 0; k < count; ++k) {
        try {
            pool.push_back(platform::start_thread(prefix + std::to_string(k), work));
        } catch (const std::system_error&) {
            break; // run with the threads the system gave
        }
    }
    if (pool.empty())
        work();

    std::vector<Json> devices;
    std::int64_t done = 0;
    while (done < total) {
        Json result;
        {
            std::unique_lock lock(scan_mutex_);
            scan_cv_.wait(lock, [&] { return !finished.empty() || cancelled_.load(); });
            if (cancelled_.load())
                break;
            result = std::move(finished.front());
            finished.pop_front();
        }
        ++done;
        if (!result.is_null()) {
            devices.push_back(result);
            if (on_result)
                on_result(result);
        }
        if (on_progress)
            on_progress(done, total);
    }
    withdrawn.store(true);
    for (auto& t : pool)
        t.join();
    return devices;
}

} // namespace tarnwick::monitor
