// Runs the connect-mode server and the discovery responder from a terminal, prints the traffic
// and sends get_status to the PC names typed in. The settings are the console's own; the shared
// token is never printed.

#include <QCoreApplication>

#include <iostream>
#include <mutex>
#include <string>

#include "platform/console_lines.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"
#include "server/config/tcp_settings.h"
#include "server/core/discovery_responder.h"
#include "server/core/server_command_dispatcher.h"
#include "server/core/tcp_server.h"

using namespace tarnwick;

namespace {

std::mutex out_mutex;

void print_line(const std::string& text)
{
    std::lock_guard lock(out_mutex);
    std::cout << text << std::endl;
}

void prompt()
{
    std::lock_guard lock(out_mutex);
    std::cout << "> " << std::flush;
}

std::string label_of(const monitor::ClientRecord& record)
{
    const std::string name = record.pc_name();
    return name.empty() ? record.address() : name;
}

int run()
{
    const Json settings = monitor::load_tcp_settings();
    const std::string host = protocol::string_or(settings, "host", monitor::DEFAULT_MONITOR_HOST);
    const int port = static_cast<int>(protocol::get_int(settings, "port").value_or(9001));
    const int discovery_port = static_cast<int>(protocol::get_int(settings, "discovery_port").value_or(9002));
    const std::string token = protocol::string_or(settings, "auth_token");

    monitor::TCPServer server(host, port, token);
    // No identity: every command's source_monitor is empty.
    monitor::ServerCommandDispatcher dispatcher(server);
    monitor::DiscoveryResponderOptions responder_options;
    responder_options.bind_host = monitor::discovery_bind_host(host);
    monitor::DiscoveryResponder responder(port, discovery_port, monitor::DEFAULT_DISCOVERY_SERVER_NAME, "",
                                          responder_options);

    server.on_client_connected = [](const monitor::ClientRecordPtr& r) { print_line("connected: " + r->address()); };
    server.on_client_identified = [](const monitor::ClientRecordPtr& r) { print_line("identified: " + r->pc_name()); };
    server.on_client_disconnected = [&dispatcher](const monitor::ClientRecordPtr& r) {
        dispatcher.handle_disconnect(r);
        print_line("disconnected: " + label_of(*r));
    };
    server.on_message = [&dispatcher](const monitor::ClientRecordPtr& r, const Json& message) {
        print_line("[" + label_of(*r) + "] " + protocol::to_wire_text(monitor::without_auth_token(message)));
        dispatcher.handle_message(r, message);
    };
    server.on_error = [](const std::string& text) { print_line("error: " + text); };
    responder.on_error = [](const std::string& text) { print_line("error: " + text); };

    struct StopOnExit {
        monitor::DiscoveryResponder& responder;
        monitor::TCPServer& server;
        ~StopOnExit()
        {
            responder.stop();
            server.stop();
        }
    } stop_on_exit{responder, server};

    server.start();
    responder.set_tcp_port(server.port());
    responder.start();
    print_line("TCP server listening on " + host + ":" + std::to_string(server.port()));
    print_line("Discovery responder listening on UDP " + std::to_string(responder.discovery_port()));
    print_line(token.empty() ? "Authentication disabled" : "Authentication enabled");
    print_line("Type a PC name to request status, or ALL to broadcast. Ctrl+C exits.");

    std::string line;
    for (;;) {
        prompt();
        if (!platform::read_console_line(line))
            break;
        const std::string target = protocol::trimmed(line);
        if (target.empty())
            continue;
        const auto result = dispatcher.send_get_status(Json(target));
        print_line("sent to " + std::to_string(result.sent) + " client(s)");
    }
    if (platform::console_interrupted())
        print_line("\nstopping");
    else
        print_line("");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    platform::catch_console_interrupt();
    try {
        return run();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
