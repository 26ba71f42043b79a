// Connects one outbound transport to a console and answers get_status, printing what it sees.
// Usage: tarnwick_agent_dev_console [--settings PATH]

#include <QCoreApplication>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "agent/config/tcp_settings.h"
#include "agent/core/agent_command_router.h"
#include "agent/core/agent_transport.h"
#include "agent/core/tcp_transport.h"
#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

#ifndef _WIN32
#include <signal.h>
#endif

using namespace tarnwick;

namespace {

std::mutex out_mutex;

void print_line(const std::string& text)
{
    std::lock_guard lock(out_mutex);
    std::cout << text << std::endl;
}

using DevTransport = agent::TransportAdapter<agent::TCPAgentTransport>;

std::string trimmed(std::string text)
{
    const char* space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void on_interrupt(int) {}

// Ctrl+C interrupts the blocking terminal read instead of killing the process, so the transport
// is stopped in order.
void catch_interrupt()
{
#ifdef _WIN32
    std::signal(SIGINT, on_interrupt);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: the read returns
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::optional<std::filesystem::path> settings_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settings" && i + 1 < argc) {
            settings_path = std::filesystem::path(argv[++i]);
        } else {
            std::cerr << "usage: tarnwick_agent_dev_console [--settings PATH]" << std::endl;
            return 2;
        }
    }
    catch_interrupt();

    {
        std::lock_guard lock(out_mutex);
        std::cout << "Server host [127.0.0.1]: " << std::flush;
    }
    std::string host;
    if (!std::getline(std::cin, host))
        host.clear();
    host = trimmed(host);
    if (host.empty())
        host = "127.0.0.1";

    Json settings;
    try {
        settings = agent::load_tcp_settings(settings_path);
    } catch (const std::exception& e) {
        std::cerr << "cannot load the network settings: " << e.what() << std::endl;
        return 1;
    }
    const std::string pc_name = platform::host_name();
    const int port = static_cast<int>(protocol::get_int(settings, "server_port").value_or(agent::DEFAULT_SERVER_PORT));
    agent::TCPAgentTransport transport(host, port, pc_name, "dev", {"usb", "browser", "app"},
                                       protocol::string_or(settings, "auth_token"), 5, 15);
    DevTransport router_transport(transport);
    agent::HandlerTable handlers;
    handlers["get_status"] = [](const Json&) { return Json{{"connected", true}, {"mode", "tcp-dev"}}; };
    agent::AgentCommandRouter router(pc_name, &router_transport, std::move(handlers));

    transport.on_connected = [] { print_line("connected"); };
    transport.on_disconnected = [] { print_line("disconnected"); };
    transport.on_error = [](const std::string& text) { print_line("error: " + text); };
    transport.on_message = [&router](const Json& message) {
        print_line("server -> " + protocol::to_wire_text(message));
        router.route(message);
    };

    transport.start();
    print_line("Agent " + pc_name + " connecting to " + host + ". Ctrl+C exits.");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    print_line("stopping");
    transport.stop();
    return 0;
}
