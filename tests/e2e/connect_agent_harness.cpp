// Hosts the real agent core in connect mode for the end-to-end tests: the monitor targets of the
// network settings (else those found by a discovery search aimed at 127.0.0.1 only), the multi
// transport with the shell's 3-second heartbeat, the command router and the local controller,
// with no windows and no workers. Prints "TARGETS <targets>" and one line per connection change;
// runs until its standard input closes.
//
//   connect_agent_harness --settings PATH [--pc-name NAME]

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "agent/config/tcp_settings.h"
#include "agent/core/agent_command_router.h"
#include "agent/core/agent_transport.h"
#include "agent/core/capabilities.h"
#include "agent/core/discovery.h"
#include "agent/core/local_agent_controller.h"
#include "tests/e2e/harness_support.h"
#include "agent/core/multi_tcp_transport.h"
#include "agent/shell/monitor_targets.h"
#include "protocol/json_access.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using tarnwick::agent::e2e::argument;

namespace {

using MultiTransport = TransportAdapter<MultiTCPAgentTransport>;

std::mutex out_mutex;

void print_line(const std::string& text)
{
    std::lock_guard lock(out_mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string settings_path = argument(argc, argv, "--settings", "");
    const std::string pc_name = argument(argc, argv, "--pc-name", "E2E-PC");
    Json settings;
    Json targets;
    try {
        settings = load_tcp_settings(std::filesystem::path(settings_path));
        // The search never leaves the machine: one endpoint aimed at loop-back.
        DiscoveryOptions loopback;
        loopback.endpoints = std::vector<DiscoveryEndpoint>{{"127.0.0.1", "127.0.0.1"}};
        DiscoverySearch search = [loopback](int port, double timeout_seconds, int attempts) {
            return discover_servers(port, timeout_seconds, attempts, loopback);
        };
        targets = resolve_monitor_targets(
            settings, search, [](const std::string& text) { std::fprintf(stderr, "agent: %s\n", text.c_str()); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent: cannot resolve the monitors: %s\n", e.what());
        return 2;
    }
    print_line("TARGETS " + monitor_targets_text(targets));

    MultiTCPAgentTransport transport(targets, pc_name, "e2e", agent_capabilities(), 3.0);
    MultiTransport router_transport(transport);
    ControllerCollaborators collaborators;
    collaborators.transport = &router_transport;
    LocalAgentController controller(pc_name, collaborators);
    e2e::make_harmless(controller);
    AgentCommandRouter router(pc_name, &router_transport, controller.handler_table());
    transport.heartbeat_state_provider = [&controller] { return controller.heartbeat_state(); };
    transport.on_connected = [](const Json& target) { print_line("connected " + protocol::string_or(target, "id")); };
    transport.on_disconnected = [](const Json& target) {
        print_line("disconnected " + protocol::string_or(target, "id"));
    };
    transport.on_error = [](const std::string& text) { std::fprintf(stderr, "agent: %s\n", text.c_str()); };
    transport.on_message = [&router](const Json& message) { router.route(message); };
    transport.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    const int code = app.exec();
    transport.stop();
    return code;
}
