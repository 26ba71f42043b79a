// Runs the connect-mode server and the discovery responder from a terminal, prints the traffic
// and sends get_status to the PC names typed in. The settings are the console's own; the shared
// token is never printed.

#include <QCoreApplication>

#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"
#include "server/config/tcp_settings.h"
#include "server/core/discovery_responder.h"
#include "server/core/server_command_dispatcher.h"
#include "server/core/tcp_server.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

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

volatile std::sig_atomic_t interrupted = 0;

#ifndef _WIN32
int wake_pipe[2] = {-1, -1};

void on_interrupt(int)
{
    interrupted = 1;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe[1], &byte, 1);
}

void catch_interrupt()
{
    if (::pipe(wake_pipe) == 0) {
        ::fcntl(wake_pipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake_pipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Reads terminal lines until Ctrl+C wakes the pipe or the input ends.
class LineReader {
public:
    bool next(std::string& line)
    {
        for (;;) {
            if (interrupted)
                return false;
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return true;
            }
            if (ended_) {
                if (pending_.empty())
                    return false;
                line.swap(pending_);
                pending_.clear();
                return true;
            }
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            const int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, -1);
            if (ready < 0)
                continue; // EINTR: the flag is checked above
            if (fds[1].revents)
                return false;
            if (fds[0].revents) {
                char bytes[4096];
                const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
                if (n > 0)
                    pending_.append(bytes, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    ended_ = true;
            }
        }
    }

private:
    std::string pending_;
    bool ended_ = false;
};
#else
void on_interrupt(int)
{
    interrupted = 1;
}

void catch_interrupt()
{
    std::signal(SIGINT, on_interrupt);
}

class LineReader {
public:
    bool next(std::string& line) { return !interrupted && std::getline(std::cin, line) && !interrupted; }
};
#endif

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

    LineReader reader;
    std::string line;
    for (;;) {
        prompt();
        if (!reader.next(line))
            break;
        const std::string target = protocol::trimmed(line);
        if (target.empty())
            continue;
        const auto result = dispatcher.send_get_status(Json(target));
        print_line("sent to " + std::to_string(result.sent) + " client(s)");
    }
    if (interrupted)
        print_line("\nstopping");
    else
        print_line("");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    catch_interrupt();
    try {
        return run();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
