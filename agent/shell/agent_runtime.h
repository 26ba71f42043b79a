#pragma once

// The headless assembly of the agent core: the transport for the connection mode, the local
// controller and the command router, wired the way the agent program wires them. The agent
// program and the developer console build the core through it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/agent_command_router.h"
#include "agent/core/agent_transport.h"
#include "agent/core/local_agent_controller.h"
#include "agent/core/multi_tcp_transport.h"
#include "agent/core/tcp_listener.h"
#include "agent/core/tcp_transport.h"
#include "agent/shell/agent_log.h"
#include "agent/shell/discovery_loop.h"
#include "agent/shell/monitor_targets.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// How a worker's own thread is started and stopped; either may be empty.
struct WorkerThreadControl {
    std::function<void()> start;
    std::function<void()> stop;
};

struct AgentRuntimeSettings {
    // The effective network settings (load_tcp_settings): connection_mode, listen_host,
    // server_port, device_id, auth_token, discovery_port, monitors.
    Json tcp_settings = Json::object();
    // Empty: the machine's host name.
    std::string pc_name;
    std::string version = "dev";
    std::vector<std::string> capabilities;
    // Connect mode: the resolved monitor targets (resolve_monitor_targets).
    Json monitor_targets = Json::array();
    double heartbeat_interval_seconds = 3;
    // Connect mode: one TCPAgentTransport to the first target instead of the multi transport.
    bool single_connection = false;
    ListenerOptions listener_options;
    TransportOptions outbound_options;
    // The discovery loop's search; empty: the search over the machine's interfaces.
    DiscoverySearch discovery_search;
    std::chrono::milliseconds discovery_interval = DISCOVERY_INTERVAL;
    // Where transport errors and the discovery loop write; empty: log_agent.
    LogFunction log;
};

// Hooks called after the runtime's own handling of each transport callback, on transport threads.
struct AgentRuntimeObservers {
    std::function<void(const Json& peer)> connected;
    std::function<void(const Json& peer)> disconnected;
    // Before the message is routed.
    std::function<void(const Json& message)> message;
    std::function<void(const std::string& text)> error;
};

class AgentRuntime {
public:
    enum class Mode { Listen, Connect };

    // Builds the transport for the mode; raises when the settings cannot make one.
    explicit AgentRuntime(AgentRuntimeSettings settings);
    // Stops what it started.
    ~AgentRuntime();
    AgentRuntime(const AgentRuntime&) = delete;
    AgentRuntime& operator=(const AgentRuntime&) = delete;

    Mode mode() const { return mode_; }
    const std::string& pc_name() const { return pc_name_; }

    // Collaborators of the controller, not owned; set them before controller() or start().
    void set_usb_worker(UsbWorkerInterface* worker, WorkerThreadControl thread = {});
    void set_app_worker(AppWorkerInterface* worker, WorkerThreadControl thread = {});
    void set_browser_worker(BrowserWorkerInterface* worker, WorkerThreadControl thread = {});
    void set_lock_screen(LockScreenInterface* lock_screen);
    void set_updater(UpdaterInterface* updater);
    void set_database(AgentConfigDatabase* database);
    // Presence, clock, foreground window and id source of the controller (tests hand in fakes).
    void set_controller_services(ControllerCollaborators services);
    // Routes through this table instead of the controller's, and builds no controller: the
    // developer console answers get_status only.
    void set_handlers(HandlerTable handlers);
    void set_observers(AgentRuntimeObservers observers);

    // Builds the controller and the router on first use and wires the transport's callbacks.
    // Raises std::logic_error when the handlers were replaced.
    LocalAgentController& controller();
    AgentCommandRouter& router();
    // The transport the router and the controller write through.
    AgentTransport& transport();
    // The concrete transport of the mode (the others are null).
    AgentTCPListener* listener() const { return listener_.get(); }
    MultiTCPAgentTransport* outbound() const { return multi_.get(); }
    TCPAgentTransport* single_outbound() const { return single_.get(); }

    // Starts the workers' threads, then the transport, then (connect mode without configured
    // monitors) the discovery loop and (when enabled) the updater. A listener that cannot bind
    // raises, and nothing stays started.
    void start();
    // Stops the discovery loop, the transport, the updater and the browser, application and USB
    // workers, in this order, and joins what it started. Nothing when not started.
    void stop();
    bool running() const { return started_; }

private:
    class TransportFace;

    void assemble();
    void wire_callbacks();
    void log(const std::string& text) const;
    void announce_connection_state();

    AgentRuntimeSettings settings_;
    Mode mode_ = Mode::Listen;
    std::string pc_name_;

    std::unique_ptr<AgentTCPListener> listener_;
    std::unique_ptr<MultiTCPAgentTransport> multi_;
    std::unique_ptr<TCPAgentTransport> single_;
    std::unique_ptr<TransportFace> face_;

    ControllerCollaborators collaborators_;
    WorkerThreadControl usb_thread_;
    WorkerThreadControl app_thread_;
    WorkerThreadControl browser_thread_;
    std::optional<HandlerTable> handlers_;
    AgentRuntimeObservers observers_;

    std::unique_ptr<LocalAgentController> controller_;
    std::unique_ptr<AgentCommandRouter> router_;
    bool assembled_ = false;

    std::shared_ptr<StopFlag> discovery_stop_;
    std::unique_ptr<DiscoveryLoop> discovery_loop_;
    bool started_ = false;
    bool updater_started_ = false;
};

} // namespace tarnwick::agent
