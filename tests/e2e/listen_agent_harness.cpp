// Hosts the real agent core in listen mode for the end-to-end tests, assembled as the agent
// program assembles it (the TCP listener, the command router and the local controller), with no
// windows and no workers. Prints "PORT <n>" once it listens and runs until it is killed or its
// standard input closes.
//
//   listen_agent_harness --pc-name NAME --token TOKEN [--port N] [--device-id ID]

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "agent/shell/agent_runtime.h"
#include "tests/e2e/harness_support.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using tarnwick::agent::e2e::argument;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string pc_name = argument(argc, argv, "--pc-name", "E2E-PC");

    AgentRuntimeSettings settings;
    settings.tcp_settings = Json{{"connection_mode", "listen"},
                                 {"listen_host", "127.0.0.1"},
                                 {"server_port", std::atoi(argument(argc, argv, "--port", "0").c_str())},
                                 {"device_id", argument(argc, argv, "--device-id", "device-e2e")},
                                 {"auth_token", argument(argc, argv, "--token", "")}};
    settings.pc_name = pc_name;
    settings.version = "e2e";
    settings.log = [](const std::string& text) { std::fprintf(stderr, "agent: %s\n", text.c_str()); };
    AgentRuntime runtime(std::move(settings));
    e2e::make_harmless(runtime.controller());
    try {
        runtime.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent: cannot listen: %s\n", e.what());
        return 2;
    }
    std::printf("PORT %d\n", runtime.listener()->port());
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    const int code = app.exec();
    runtime.stop();
    return code;
}
