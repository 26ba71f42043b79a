// Hosts the real agent core in connect mode for the end-to-end tests, assembled as the agent
// program assembles it: the monitor targets of the network settings (else those found by a
// discovery search aimed at 127.0.0.1 only), the multi transport with its 3-second heartbeat, the
// command router and the local controller, with no windows and no workers. Prints
// "TARGETS <targets>" and one line per connection change; runs until its standard input closes.
//
//   connect_agent_harness --settings PATH [--pc-name NAME]

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "agent/config/tcp_settings.h"
#include "agent/core/discovery.h"
#include "agent/shell/agent_runtime.h"
#include "agent/shell/monitor_targets.h"
#include "protocol/json_access.h"
#include "tests/e2e/harness_support.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using tarnwick::agent::e2e::argument;

namespace {

std::mutex out_mutex;

void print_line(const std::string& text)
{
    std::lock_guard lock(out_mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void print_error(const std::string& text)
{
    std::lock_guard lock(out_mutex);
    std::fprintf(stderr, "agent: %s\n", text.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string settings_path = argument(argc, argv, "--settings", "");
    // The search never leaves the machine: one endpoint aimed at loop-back.
    DiscoveryOptions loopback;
    loopback.endpoints = std::vector<DiscoveryEndpoint>{{"127.0.0.1", "127.0.0.1"}};
    const DiscoverySearch search = [loopback](int port, double timeout_seconds, int attempts) {
        return discover_servers(port, timeout_seconds, attempts, loopback);
    };

    AgentRuntimeSettings settings;
    settings.pc_name = argument(argc, argv, "--pc-name", "E2E-PC");
    settings.version = "e2e";
    settings.discovery_search = search;
    settings.log = print_error;
    try {
        settings.tcp_settings = load_tcp_settings(std::filesystem::path(settings_path));
        settings.monitor_targets = resolve_monitor_targets(settings.tcp_settings, search, print_error);
    } catch (const std::exception& e) {
        print_error(std::string("cannot resolve the monitors: ") + e.what());
        return 2;
    }
    print_line("TARGETS " + monitor_targets_text(settings.monitor_targets));

    AgentRuntime runtime(std::move(settings));
    AgentRuntimeObservers observers;
    observers.connected = [](const Json& target) { print_line("connected " + protocol::string_or(target, "id")); };
    observers.disconnected = [](const Json& target) {
        print_line("disconnected " + protocol::string_or(target, "id"));
    };
    runtime.set_observers(std::move(observers));
    e2e::make_harmless(runtime.controller());
    runtime.start();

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
