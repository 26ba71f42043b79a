// Connects one outbound transport to a console and answers get_status, printing what it sees.
// Usage: tarnwick_agent_dev_console [--settings PATH]

#include <QCoreApplication>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "agent/config/tcp_settings.h"
#include "agent/shell/agent_runtime.h"
#include "platform/console_lines.h"
#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"

using namespace tarnwick;

namespace {

std::mutex out_mutex;

void print_line(const std::string& text)
{
    std::lock_guard lock(out_mutex);
    std::cout << text << std::endl;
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
    // Ctrl+C ends the terminal reading instead of the process, so the transport is stopped in order.
    platform::catch_console_interrupt();

    {
        std::lock_guard lock(out_mutex);
        std::cout << "Server host [127.0.0.1]: " << std::flush;
    }
    std::string host;
    if (!platform::read_console_line(host))
        host.clear();
    host = protocol::trimmed(host);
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

    // One outbound connection, assembled as the agent assembles its core, whose router answers
    // get_status only.
    agent::AgentRuntimeSettings runtime_settings;
    runtime_settings.tcp_settings = Json{{"connection_mode", "connect"}};
    runtime_settings.pc_name = pc_name;
    runtime_settings.version = "dev";
    runtime_settings.capabilities = {"usb", "browser", "app"};
    runtime_settings.monitor_targets = Json::array(
        {Json{{"host", host}, {"port", port}, {"auth_token", protocol::string_or(settings, "auth_token")}}});
    runtime_settings.single_connection = true;
    runtime_settings.heartbeat_interval_seconds = 15;
    // Errors are printed below; the console keeps no log of its own.
    runtime_settings.log = [](const std::string&) {};
    agent::AgentRuntime runtime(std::move(runtime_settings));
    agent::HandlerTable handlers;
    handlers["get_status"] = [](const Json&) { return Json{{"connected", true}, {"mode", "tcp-dev"}}; };
    runtime.set_handlers(std::move(handlers));
    agent::AgentRuntimeObservers observers;
    observers.connected = [](const Json&) { print_line("connected"); };
    observers.disconnected = [](const Json&) { print_line("disconnected"); };
    observers.error = [](const std::string& text) { print_line("error: " + text); };
    observers.message = [](const Json& message) { print_line("server -> " + protocol::to_wire_text(message)); };
    runtime.set_observers(std::move(observers));

    runtime.start();
    print_line("Agent " + pc_name + " connecting to " + host + ". Ctrl+C exits.");
    std::string line;
    while (platform::read_console_line(line)) {
    }
    print_line("stopping");
    runtime.stop();
    return 0;
}
