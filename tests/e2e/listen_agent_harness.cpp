// Hosts the real agent core in listen mode for the end-to-end tests: the TCP listener, the command
// router and the local controller, with no windows and no workers. Prints "PORT <n>" once it
// listens and runs until it is killed or its standard input closes.
//
//   listen_agent_harness --pc-name NAME --token TOKEN [--port N] [--device-id ID]

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "agent/core/agent_command_router.h"
#include "agent/core/agent_transport.h"
#include "agent/core/capabilities.h"
#include "agent/core/local_agent_controller.h"
#include "tests/e2e/harness_support.h"
#include "agent/core/tcp_listener.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using tarnwick::agent::e2e::argument;

namespace {

using ListenerTransport = TransportAdapter<AgentTCPListener>;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string pc_name = argument(argc, argv, "--pc-name", "E2E-PC");
    const std::string token = argument(argc, argv, "--token", "");
    const int port = std::atoi(argument(argc, argv, "--port", "0").c_str());
    const std::string device_id = argument(argc, argv, "--device-id", "device-e2e");

    AgentTCPListener listener("127.0.0.1", port, pc_name, device_id, "e2e", agent_capabilities(), token);
    ListenerTransport transport(listener);
    ControllerCollaborators collaborators;
    collaborators.transport = &transport;
    LocalAgentController controller(pc_name, collaborators);
    e2e::make_harmless(controller);
    AgentCommandRouter router(pc_name, &transport, controller.handler_table());
    listener.on_message = [&](const Json& message) { router.route(message); };
    listener.on_error = [](const std::string& text) { std::fprintf(stderr, "agent: %s\n", text.c_str()); };
    try {
        listener.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent: cannot listen: %s\n", e.what());
        return 2;
    }
    std::printf("PORT %d\n", listener.port());
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    const int code = app.exec();
    listener.stop();
    return code;
}
