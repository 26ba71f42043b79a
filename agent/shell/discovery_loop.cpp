#include "agent/shell/discovery_loop.h"

#include <exception>

#include "agent/shell/exception_logging.h"
#include "platform/thread_entry.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

void StopFlag::set()
{
    {
        std::lock_guard guard(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool StopFlag::is_set() const
{
    std::lock_guard guard(mutex_);
    return set_;
}

bool StopFlag::wait_for(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

void discovery_loop(const DiscoveryTransport& transport, const Json& settings, const StopFlag& stop_flag,
                    const DiscoveryLoopOptions& options)
{
    const LogFunction log = options.log ? options.log : LogFunction([](const std::string& m) { log_agent(m); });
    const int discovery_port = settings_discovery_port(settings);
    while (!stop_flag.wait_for(options.interval)) {
        if (transport.connected && transport.connected())
            continue;
        try {
            const Json found = options.search ? options.search(discovery_port, 2.0, 2) : Json::array();
            const Json targets = discovery_targets(found, settings);
            const Json added = transport.add_monitors ? transport.add_monitors(targets) : Json::array();
            if (added.is_array() && !added.empty())
                log("Discovered TCP monitors while running: " + monitor_targets_text(added));
        } catch (const std::exception& e) {
            log(std::string("TCP discovery retry failed: ") + e.what());
        } catch (...) {
            log("TCP discovery retry failed: " + describe_exception(std::current_exception()));
        }
    }
}

DiscoveryLoop::DiscoveryLoop(DiscoveryTransport transport, Json settings, std::shared_ptr<StopFlag> stop_flag,
                             DiscoveryLoopOptions options)
    : stop_flag_(stop_flag ? std::move(stop_flag) : std::make_shared<StopFlag>())
{
    thread_ = platform::start_thread(
        DISCOVERY_THREAD_NAME, [transport = std::move(transport), settings = std::move(settings), flag = stop_flag_,
                                options = std::move(options)] { discovery_loop(transport, settings, *flag, options); });
}

DiscoveryLoop::~DiscoveryLoop()
{
    stop();
}

void DiscoveryLoop::stop()
{
    stop_flag_->set();
    if (thread_.joinable())
        thread_.join();
}

std::unique_ptr<DiscoveryLoop> start_discovery_loop(DiscoveryTransport transport, const Json& settings,
                                                    std::shared_ptr<StopFlag> stop_flag, DiscoveryLoopOptions options)
{
    const Json* configured = protocol::find_member(settings, "monitors");
    if (configured && configured->is_array() && !configured->empty())
        return nullptr;
    return std::make_unique<DiscoveryLoop>(std::move(transport), settings, std::move(stop_flag), std::move(options));
}

} // namespace tarnwick::agent
