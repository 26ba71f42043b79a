#include "server/core/monitor_client_hub.h"

#include <algorithm>
#include <condition_variable>

#include "platform/thread_entry.h"
#include "platform/thread_name.h"

#include "protocol/errors.h"
#include "platform/callback_guard.h"
#include "protocol/framing.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "server/core/file_receiver.h"

namespace tarnwick::monitor {
using platform::SocketError;
using protocol::as_text;

namespace {

constexpr std::size_t READ_SIZE = 65536;
constexpr const char* CONNECTION_THREAD_PREFIX = "hub-conn-";
constexpr const char* RETRY_THREAD_PREFIX = "hub-retry-";
constexpr const char* WRITER_THREAD_NAME = "hub-writer";

class ThreadTimer : public RetryTimer {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool cancelled = false;
    };
    explicit ThreadTimer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void cancel() override
    {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->cancelled = true;
        }
        shared_->cv.notify_all();
    }

private:
    std::shared_ptr<Shared> shared_;
};

std::optional<int> port_value(const Json& device, const char* key)
{
    const Json* v = protocol::find_member(device, key);
    if (!v || v->is_null())
        return std::nullopt;
    try {
        return static_cast<int>(std::clamp<std::int64_t>(whole_number_field(device, key), -1, 70000));
    } catch (const FieldValueError&) {
        return -1;
    }
}

// The writer goes before the descriptor, so that nothing writes to a number the system may already
// have given to another socket.
void close_socket(const platform::TcpSocketPtr& socket, const ClientRecordPtr& record)
{
    if (!socket)
        return;
    try {
        socket->shutdown();
        if (record && record->outbound())
            record->outbound()->stop();
        socket->close();
    } catch (...) {
    }
}

} // namespace

std::optional<AgentEndpoint> endpoint_from_device(const Json& device)
{
    if (!device.is_object())
        return std::nullopt;
    AgentEndpoint ep;
    const Json* ip = protocol::find_member(device, "ip_address");
    ep.host = ip ? as_text(*ip) : "";
    const Json* name = protocol::find_member(device, "pc_name");
    ep.pc_name = name && protocol::truthy(*name) ? as_text(*name) : ep.host;
    if (ep.pc_name.empty())
        return std::nullopt;
    std::optional<int> port = port_value(device, "port");
    if (!port || *port == 0)
        port = port_value(device, "tcp_port");
    const int p = port && *port != 0 ? *port : 9001;
    if (p < 1 || p > 65535)
        return std::nullopt;
    ep.port = p;
    const Json* version = protocol::find_member(device, "version");
    ep.version = version ? as_text(*version) : "";
    for (const auto& c : protocol::array_or_empty(device, "capabilities"))
        ep.capabilities.push_back(as_text(c));
    const Json* device_id = protocol::find_member(device, "device_id");
    ep.device_id = device_id ? as_text(*device_id) : "";
    return ep;
}

void MonitorClientHub::ThreadSet::spawn(const char* prefix, std::function<void()> fn)
{
    // A running number after the prefix, cut so the name stays whole within the system's limit.
    std::string name = prefix;
    std::uint64_t modulus = 1;
    for (std::size_t width = name.size(); width < platform::MAX_THREAD_NAME_BYTES; ++width)
        modulus *= 10;

    std::list<Entry> finished;
    std::lock_guard lock(mutex_);
    name += std::to_string(next_number_++ % modulus);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done->load()) {
            auto next = std::next(it);
            finished.splice(finished.end(), entries_, it);
            it = next;
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    entries_.push_back({platform::start_thread(std::move(name),
                                               [fn = std::move(fn), done] {
                                                   // Marked done even when fn fails.
                                                   struct Done {
                                                       std::atomic<bool>& flag;
                                                       ~Done() { flag.store(true); }
                                                   } mark{*done};
                                                   fn();
                                               }),
                        done});
    for (auto& e : finished)
        e.thread.join();
}

void MonitorClientHub::ThreadSet::join_all()
{
    for (;;) {
        std::list<Entry> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(entries_);
        }
        if (taken.empty())
            return;
        for (auto& e : taken)
            e.thread.join();
    }
}

MonitorClientHub::MonitorClientHub(std::string token, std::string monitor_id, std::string monitor_name,
                                   HubOptions options)
    : token_(std::move(token)), monitor_id_(std::move(monitor_id)),
      monitor_name_(monitor_name.empty() ? DEFAULT_MONITOR_NAME : std::move(monitor_name)),
      options_(std::move(options)), registry_(options_.clock)
{
}

MonitorClientHub::~MonitorClientHub()
{
    platform::refuse_destruction_from_inside(this, "MonitorClientHub");
    stop();
    threads_.join_all();
}

void MonitorClientHub::report_error(const std::string& text)
{
    if (on_error)
        platform::call_guarded([&] { on_error(text); });
}

void MonitorClientHub::start()
{
    std::vector<AgentEndpoint> known;
    {
        std::lock_guard lock(mutex_);
        running_.store(true);
        for (const auto& [name, ep] : endpoints_)
            known.push_back(ep);
    }
    for (const auto& ep : known)
        connect_device(ep);
}

void MonitorClientHub::stop()
{
    std::map<std::string, PendingTimer> timers;
    {
        std::lock_guard lock(mutex_);
        running_.store(false);
        timers.swap(retry_timers_);
        in_progress_.clear();
    }
    for (auto& [name, pending] : timers)
        pending.timer->cancel();
    for (const auto& record : registry_.all())
        record->socket()->shutdown();
}

bool MonitorClientHub::add_device(const Json& device)
{
    auto ep = endpoint_from_device(device);
    if (!ep)
        return false;
    std::string refusal;
    {
        std::lock_guard lock(mutex_);
        auto known = endpoints_.find(ep->pc_name);
        const bool other_device =
            known != endpoints_.end() && !known->second.device_id.empty() && known->second.device_id != ep->device_id;
        if (other_device && (known->second.host != ep->host || known->second.port != ep->port))
            refusal = ep->pc_name + ": kept at " + known->second.host + ":" + std::to_string(known->second.port) +
                      " for device " + known->second.device_id + "; refused " + ep->host + ":" +
                      std::to_string(ep->port) + (ep->device_id.empty() ? "" : " of device " + ep->device_id);
        else
            remember_endpoint_locked(*ep);
    }
    if (!refusal.empty()) {
        report_error(refusal);
        return false;
    }
    if (running_.load())
        connect_device(*ep);
    return true;
}

void MonitorClientHub::remember_endpoint_locked(const AgentEndpoint& endpoint)
{
    const std::string& name = endpoint.pc_name;
    if (auto known = endpoint_places_.find(name); known != endpoint_places_.end()) {
        endpoint_order_.splice(endpoint_order_.end(), endpoint_order_, known->second);
    } else {
        if (endpoints_.size() >= std::max<std::size_t>(options_.max_endpoints, 1)) {
            for (const auto& oldest : endpoint_order_) {
                if (in_progress_.count(oldest) || registry_.get_by_pc_name(oldest))
                    continue;
                forget_endpoint_locked(std::string(oldest));
                break;
            }
        }
        endpoint_places_[name] = endpoint_order_.insert(endpoint_order_.end(), name);
    }
    endpoints_[name] = endpoint;
}

void MonitorClientHub::forget_endpoint_locked(const std::string& pc_name)
{
    cancel_retry_locked(pc_name);
    retry_counts_.erase(pc_name);
    endpoints_.erase(pc_name);
    if (auto place = endpoint_places_.find(pc_name); place != endpoint_places_.end()) {
        endpoint_order_.erase(place->second);
        endpoint_places_.erase(place);
    }
}

bool MonitorClientHub::connect_device(const AgentEndpoint& endpoint)
{
    {
        std::lock_guard lock(mutex_);
        if (!running_.load() || registry_.get_by_pc_name(endpoint.pc_name) || in_progress_.count(endpoint.pc_name))
            return false;
        in_progress_.insert(endpoint.pc_name);
    }
    threads_.spawn(CONNECTION_THREAD_PREFIX, [this, endpoint] {
        platform::InsideScope inside(this);
        run_connection(endpoint);
    });
    return true;
}

int MonitorClientHub::reconnect_offline()
{
    std::vector<AgentEndpoint> offline;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, ep] : endpoints_) {
            if (registry_.get_by_pc_name(name))
                continue;
            cancel_retry_locked(name);
            retry_counts_[name] = 0;
            offline.push_back(ep);
        }
    }
    for (const auto& ep : offline)
        connect_device(ep);
    return static_cast<int>(offline.size());
}

void MonitorClientHub::remove_device(const std::string& pc_name)
{
    {
        std::lock_guard lock(mutex_);
        forget_endpoint_locked(pc_name);
    }
    if (auto record = registry_.get_by_pc_name(pc_name))
        record->socket()->shutdown();
}

std::optional<AgentEndpoint> MonitorClientHub::endpoint(const std::string& pc_name) const
{
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(pc_name);
    if (it == endpoints_.end())
        return std::nullopt;
    return it->second;
}

int MonitorClientHub::retry_count(const std::string& pc_name) const
{
    std::lock_guard lock(mutex_);
    auto it = retry_counts_.find(pc_name);
    return it == retry_counts_.end() ? 0 : it->second;
}

bool MonitorClientHub::retry_pending(const std::string& pc_name) const
{
    std::lock_guard lock(mutex_);
    return retry_timers_.count(pc_name) > 0;
}

void MonitorClientHub::cancel_retry_locked(const std::string& pc_name)
{
    auto it = retry_timers_.find(pc_name);
    if (it == retry_timers_.end())
        return;
    it->second.timer->cancel();
    retry_timers_.erase(it);
}

void MonitorClientHub::clear_in_progress(const std::string& pc_name)
{
    std::lock_guard lock(mutex_);
    in_progress_.erase(pc_name);
}

std::shared_ptr<RetryTimer> MonitorClientHub::start_thread_timer(std::chrono::milliseconds delay,
                                                                 std::function<void()> fire)
{
    auto shared = std::make_shared<ThreadTimer::Shared>();
    threads_.spawn(RETRY_THREAD_PREFIX, [this, shared, delay, fire = std::move(fire)] {
        platform::InsideScope inside(this);
        {
            std::unique_lock lock(shared->mutex);
            shared->cv.wait_for(lock, delay, [&] { return shared->cancelled; });
            if (shared->cancelled)
                return;
        }
        fire();
    });
    return std::make_shared<ThreadTimer>(shared);
}

void MonitorClientHub::schedule_retry(const std::string& pc_name)
{
    std::lock_guard lock(mutex_);
    if (!running_.load() || !endpoints_.count(pc_name) || retry_timers_.count(pc_name))
        return;
    int& count = retry_counts_[pc_name];
    const auto& delays = options_.retry_delays;
    const auto delay = delays.empty()
                           ? std::chrono::milliseconds(1000)
                           : delays[std::min<std::size_t>(static_cast<std::size_t>(count), delays.size() - 1)];
    ++count;
    const std::uint64_t generation = ++timer_generation_;
    auto fire = [this, pc_name, generation] {
        std::optional<AgentEndpoint> ep;
        {
            std::lock_guard inner(mutex_);
            auto it = retry_timers_.find(pc_name);
            if (it != retry_timers_.end() && it->second.generation == generation)
                retry_timers_.erase(it);
            auto known = endpoints_.find(pc_name);
            if (known != endpoints_.end())
                ep = known->second;
        }
        if (ep)
            connect_device(*ep);
    };
    auto timer = options_.start_timer ? options_.start_timer(delay, std::move(fire))
                                      : start_thread_timer(delay, std::move(fire));
    retry_timers_[pc_name] = {generation, std::move(timer)};
}

int MonitorClientHub::send_command(const Json& message)
{
    const auto frame = std::make_shared<const std::string>(protocol::encode_message(message));
    std::vector<ClientRecordPtr> targets;
    const Json* target = protocol::find_member(message, "target");
    const bool everyone =
        !target || target->is_null() ||
        (target->is_string() && (target->get_ref<const std::string&>().empty() || *target == "ALL" || *target == "*"));
    if (everyone) {
        targets = registry_.identified();
    } else if (auto record = registry_.get_by_pc_name(as_text(*target))) {
        targets.push_back(record);
    }
    int count = 0;
    for (const auto& record : targets)
        if (record->send_frame(frame))
            ++count;
    return count;
}

bool MonitorClientHub::send_to_connection(const ClientRecordPtr& record, const Json& message)
{
    if (!record)
        return false;
    return record->send_frame(std::make_shared<const std::string>(protocol::encode_message(message)));
}

void MonitorClientHub::run_connection(AgentEndpoint ep)
{
    platform::TcpSocketPtr socket;
    ClientRecordPtr record;
    try {
        if (ep.host.empty())
            throw SocketError("no address known for this PC");
        socket = options_.connect ? options_.connect(ep.host, ep.port, options_.connect_timeout_ms)
                                  : platform::TcpSocket::connect(ep.host, ep.port, options_.connect_timeout_ms);
        if (!socket)
            throw SocketError("connection refused");
        socket->set_keepalive(true, options_.keepalive_idle_s, options_.keepalive_interval_s,
                              options_.keepalive_probes);
        socket->set_send_timeout(options_.send_timeout_ms);
        Json hello = protocol::hello(monitor_name_, std::nullopt, {"monitor"},
                                     token_.empty() ? std::nullopt : std::optional<std::string>(token_));
        hello["monitor_id"] = monitor_id_;
        hello["monitor_name"] = monitor_name_;
        // Written here, before anyone can queue a frame: the agent refuses anything before it.
        socket->write_all(protocol::encode_message(hello));
        platform::OutboundQueueOptions queue;
        queue.max_bytes = options_.max_queued_bytes;
        queue.wait_above_bytes = options_.max_queued_bytes;
        queue.send_timeout_ms = options_.send_timeout_ms;
        queue.thread_name = WRITER_THREAD_NAME;
        record = std::make_shared<ClientRecord>(new_connection_id(), socket, ep.host, ep.port, registry_.now(),
                                                std::make_shared<platform::OutboundQueue>(socket, std::move(queue)));
        record->set_identity(ep.pc_name, ep.version, ep.capabilities, true);
        registry_.add(record);
    } catch (const std::exception& e) {
        // An attempt cut short by stop() is not a failure worth reporting.
        if (running_.load())
            report_error(ep.pc_name + " (" + ep.host + ":" + std::to_string(ep.port) + "): " + e.what());
        if (record)
            registry_.remove(record->connection_id());
        close_socket(socket, record);
        clear_in_progress(ep.pc_name);
        schedule_retry(ep.pc_name);
        return;
    }

    bool keep = false;
    {
        std::lock_guard lock(mutex_);
        keep = running_.load() && endpoints_.count(ep.pc_name) > 0;
        if (keep) // a forgotten PC gets no record back
            retry_counts_[ep.pc_name] = 0;
        cancel_retry_locked(ep.pc_name);
    }
    const auto report = [&](const char* what) { report_error(ep.pc_name + ": " + what); };
    if (on_client_identified && !platform::call_guarded([&] { on_client_identified(record); }, report))
        keep = false;
    if (keep)
        read_loop(record);

    const ClientRecordPtr removed = registry_.remove(record->connection_id());
    close_socket(socket, record);
    // The writer gave the agent up (it stopped reading): its reader saw only the socket end.
    if (const std::string failure = record->send_failure(); !failure.empty() && running_.load())
        report_error(ep.pc_name + ": " + failure);
    if (removed && on_client_disconnected)
        platform::call_guarded([&] { on_client_disconnected(removed); }, report);
    clear_in_progress(ep.pc_name);
    if (running_.load())
        schedule_retry(ep.pc_name);
}

void MonitorClientHub::read_loop(const ClientRecordPtr& record)
{
    const auto& socket = record->socket();
    protocol::MessageBuffer buffer;
    std::string bytes(READ_SIZE, '\0');
    try {
        while (running_.load()) {
            const auto r = socket->read(bytes.data(), bytes.size());
            if (r.status == platform::ReadStatus::Closed)
                return;
            if (r.status == platform::ReadStatus::Error)
                throw SocketError(r.error);
            if (r.status != platform::ReadStatus::Data)
                continue;
            for (auto& message : buffer.feed(std::string_view(bytes.data(), r.size))) {
                protocol::validate_message(message);
                registry_.touch(record->connection_id());
                if (on_message)
                    on_message(record, std::move(message));
            }
        }
    } catch (const std::exception& e) {
        if (running_.load())
            report_error(record->pc_name() + ": " + e.what());
    }
}

} // namespace tarnwick::monitor
