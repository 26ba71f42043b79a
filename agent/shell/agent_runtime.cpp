#include "agent/shell/agent_runtime.h"

#include <stdexcept>

#include "agent/core/capabilities.h"
#include "agent/config/provisioning.h"
#include "agent/config/tcp_settings.h"
#include "platform/socket.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

std::string settings_text(const Json& settings, std::string_view key, std::string fallback = {})
{
    const Json* v = protocol::find_member(settings, key);
    if (!v || v->is_null())
        return fallback;
    std::string text = protocol::as_text(*v);
    return text.empty() ? fallback : text;
}

// The listening port: the settings' port, where 0 asks the system for a free one (tests listen
// that way); 9001 when the settings have no usable port.
int listen_port(const Json& settings)
{
    const auto port = protocol::get_int(settings, "server_port");
    if (port && *port == 0)
        return 0;
    return settings_server_port(settings);
}

} // namespace

// The one transport of the mode as the router and the controller see it.
class AgentRuntime::TransportFace : public AgentTransport {
public:
    explicit TransportFace(AgentRuntime& runtime) : runtime_(runtime) {}
    bool send(const Json& message) override
    {
        if (auto* l = runtime_.listener_.get())
            return l->send(message);
        if (auto* m = runtime_.multi_.get())
            return m->send(message);
        return runtime_.single_ ? runtime_.single_->send(message) : false;
    }
    bool send_to_monitor(const Json& identity, const Json& message) override
    {
        if (auto* l = runtime_.listener_.get())
            return l->send_to_monitor(identity, message);
        if (auto* m = runtime_.multi_.get())
            return m->send_to_monitor(identity, message);
        return runtime_.single_ ? runtime_.single_->send_to_monitor(identity, message) : false;
    }
    bool connected() const override
    {
        if (auto* l = runtime_.listener_.get())
            return l->connected();
        if (auto* m = runtime_.multi_.get())
            return m->connected();
        return runtime_.single_ ? runtime_.single_->connected() : false;
    }

private:
    AgentRuntime& runtime_;
};

AgentRuntime::AgentRuntime(AgentRuntimeSettings settings) : settings_(std::move(settings))
{
    const Json& tcp = settings_.tcp_settings;
    pc_name_ = settings_.pc_name.empty() ? platform::host_name() : settings_.pc_name;
    if (settings_.capabilities.empty())
        settings_.capabilities = agent_capabilities();
    mode_ = settings_text(tcp, "connection_mode", "listen") == "listen" ? Mode::Listen : Mode::Connect;

    if (mode_ == Mode::Listen) {
        listener_ = std::make_unique<AgentTCPListener>(
            settings_text(tcp, "listen_host", "0.0.0.0"), listen_port(tcp), pc_name_, settings_text(tcp, "device_id"),
            settings_.version, settings_.capabilities, settings_text(tcp, "auth_token"), settings_.listener_options);
    } else if (settings_.single_connection) {
        const Json targets = settings_.monitor_targets;
        if (!targets.is_array() || targets.empty() || !targets[0].is_object())
            throw std::invalid_argument("no monitor target to connect to");
        const Json& target = targets[0];
        const Json* port = protocol::find_member(target, "port");
        single_ = std::make_unique<TCPAgentTransport>(
            settings_text(target, "host"), valid_port(port ? *port : Json(), DEFAULT_SERVER_PORT), pc_name_,
            settings_.version, settings_.capabilities, settings_text(target, "auth_token"), 5,
            settings_.heartbeat_interval_seconds, settings_.outbound_options);
        single_->monitor = member_monitor_record(target);
    } else {
        multi_ = std::make_unique<MultiTCPAgentTransport>(settings_.monitor_targets, pc_name_, settings_.version,
                                                          settings_.capabilities, settings_.heartbeat_interval_seconds,
                                                          settings_.outbound_options);
    }
    face_ = std::make_unique<TransportFace>(*this);
}

AgentRuntime::~AgentRuntime()
{
    stop();
    // The transport's threads are joined by now; nothing calls the router or the controller.
}

void AgentRuntime::set_usb_worker(UsbWorkerInterface* worker, WorkerThreadControl thread)
{
    collaborators_.usb = worker;
    usb_thread_ = std::move(thread);
}

void AgentRuntime::set_app_worker(AppWorkerInterface* worker, WorkerThreadControl thread)
{
    collaborators_.appmonitor = worker;
    app_thread_ = std::move(thread);
}

void AgentRuntime::set_browser_worker(BrowserWorkerInterface* worker, WorkerThreadControl thread)
{
    collaborators_.browser = worker;
    browser_thread_ = std::move(thread);
}

void AgentRuntime::set_lock_screen(LockScreenInterface* lock_screen)
{
    collaborators_.blockscreen = lock_screen;
}

void AgentRuntime::set_updater(UpdaterInterface* updater)
{
    collaborators_.updater = updater;
}

void AgentRuntime::set_database(AgentConfigDatabase* database)
{
    collaborators_.cfgsql = database;
}

void AgentRuntime::set_controller_services(ControllerCollaborators services)
{
    collaborators_.clock = std::move(services.clock);
    collaborators_.presence = std::move(services.presence);
    collaborators_.foreground_window = std::move(services.foreground_window);
    collaborators_.new_id = std::move(services.new_id);
}

void AgentRuntime::set_handlers(HandlerTable handlers)
{
    handlers_ = std::move(handlers);
}

void AgentRuntime::set_observers(AgentRuntimeObservers observers)
{
    observers_ = std::move(observers);
}

LocalAgentController& AgentRuntime::controller()
{
    if (handlers_)
        throw std::logic_error("this runtime routes through its own handler table and has no controller");
    assemble();
    return *controller_;
}

AgentCommandRouter& AgentRuntime::router()
{
    assemble();
    return *router_;
}

AgentTransport& AgentRuntime::transport()
{
    return *face_;
}

void AgentRuntime::assemble()
{
    if (assembled_)
        return;
    HandlerTable table;
    if (handlers_) {
        table = *handlers_;
    } else {
        ControllerCollaborators collaborators = collaborators_;
        collaborators.transport = face_.get();
        controller_ = std::make_unique<LocalAgentController>(pc_name_, std::move(collaborators));
        controller_->pending_session_submission = nullptr;
        controller_->pending_session_attendance = nullptr;
        table = controller_->handler_table();
    }
    router_ = std::make_unique<AgentCommandRouter>(pc_name_, face_.get(), std::move(table));
    wire_callbacks();
    assembled_ = true;
}

void AgentRuntime::log(const std::string& text) const
{
    if (settings_.log)
        settings_.log(text);
    else
        log_agent(text);
}

void AgentRuntime::announce_connection_state()
{
    // Another monitor may still be connected after one has gone.
    if (controller_)
        emit controller_->tcp_state_requested(face_->connected() ? 1 : 0);
}

void AgentRuntime::wire_callbacks()
{
    auto connected = [this](const Json& peer) {
        if (controller_)
            emit controller_->tcp_state_requested(1);
        if (observers_.connected)
            observers_.connected(peer);
    };
    auto disconnected = [this](const Json& peer) {
        announce_connection_state();
        if (observers_.disconnected)
            observers_.disconnected(peer);
    };
    auto error = [this](const std::string& text) {
        log("TCP transport error: " + text);
        if (observers_.error)
            observers_.error(text);
    };
    auto message = [this](const Json& message) {
        if (observers_.message)
            observers_.message(message);
        router_->route(message);
    };
    std::function<Json()> heartbeat;
    if (controller_)
        heartbeat = [this] { return controller_->heartbeat_state(); };

    if (listener_) {
        listener_->on_connected = connected;
        listener_->on_disconnected = disconnected;
        listener_->on_error = error;
        listener_->on_message = message;
        listener_->heartbeat_state_provider = heartbeat;
    } else if (multi_) {
        multi_->on_connected = connected;
        multi_->on_disconnected = disconnected;
        multi_->on_error = error;
        multi_->on_message = message;
        multi_->heartbeat_state_provider = heartbeat;
    } else {
        TCPAgentTransport* single = single_.get();
        single->on_connected = [connected, single] { connected(single->monitor); };
        single->on_disconnected = [disconnected, single] { disconnected(single->monitor); };
        single->on_error = error;
        single->on_message = message;
        single->heartbeat_state_provider = heartbeat;
    }
}

void AgentRuntime::start()
{
    if (started_)
        return;
    assemble();
    for (auto* control : {&usb_thread_, &app_thread_, &browser_thread_})
        if (control->start)
            control->start();
    try {
        if (listener_)
            listener_->start();
        else if (multi_)
            multi_->start();
        else
            single_->start();
    } catch (...) {
        for (auto* control : {&browser_thread_, &app_thread_, &usb_thread_})
            if (control->stop)
                control->stop();
        throw;
    }
    started_ = true;
    if (listener_ && settings_text(settings_.tcp_settings, "auth_token").empty())
        log("No token is configured, so every monitor is refused. Set auth_token in " +
            default_provisioning_path().string() +
            " (or in the network settings file, or the environment variable TARNWICK_TCP_AUTH_TOKEN) to the "
            "token of the lab's consoles.");
    if (multi_) {
        discovery_stop_ = std::make_shared<StopFlag>();
        DiscoveryLoopOptions options;
        options.search = settings_.discovery_search ? settings_.discovery_search : system_discovery_search();
        options.interval = settings_.discovery_interval;
        options.log = [this](const std::string& text) { log(text); };
        discovery_loop_ = start_discovery_loop(DiscoveryTransport::of(*multi_), settings_.tcp_settings, discovery_stop_,
                                               std::move(options));
    }
    if (collaborators_.updater && collaborators_.updater->enabled()) {
        collaborators_.updater->start();
        updater_started_ = true;
    }
}

void AgentRuntime::stop()
{
    if (!started_)
        return;
    started_ = false;
    if (discovery_stop_)
        discovery_stop_->set();
    if (discovery_loop_) {
        discovery_loop_->stop();
        discovery_loop_.reset();
    }
    if (listener_)
        listener_->stop();
    else if (multi_)
        multi_->stop();
    else if (single_)
        single_->stop();
    if (collaborators_.updater)
        collaborators_.updater->stop();
    updater_started_ = false;
    for (auto* control : {&browser_thread_, &app_thread_, &usb_thread_})
        if (control->stop)
            control->stop();
}

} // namespace tarnwick::agent
