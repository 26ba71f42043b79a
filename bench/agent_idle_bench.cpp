// The real tarnwick-agent idle: started on a display of its own with a console connected that
// switches its USB, application and browser workers on, then left alone for a minute. Prints
// its resident memory and its share of one core over that minute, read from /proc (aims: under
// 40 MB and under 1 %).
//
//   agent_idle_bench [seconds]

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "tests/agent/core/socket_peer.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/x11_desktop.h"

using namespace tarnwick;

namespace {

const char TOKEN[] = "bench-token";

// utime + stime of the process, in clock ticks.
long long cpu_ticks(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// A line of /proc/<pid>/status such as VmRSS, in KiB.
long long status_kib(qint64 pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::atoll(line.c_str() + key.size() + 1);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    QTemporaryDir root;
    test::PrivateDisplay display;
    if (!root.isValid() || !display.start()) {
        std::fprintf(stderr, "cannot start the display\n");
        return 1;
    }
    const int port = test::free_local_port();
    test::AgentProcess agent(root.path(), display.name());
    const Json settings{{"connection_mode", "listen"},
                        {"listen_host", "127.0.0.1"},
                        {"server_port", port},
                        {"auth_token", TOKEN},
                        {"monitors", Json::array()}};
    if (!agent.start(settings, TOKEN)) {
        std::fprintf(stderr, "cannot start the agent\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    while (!agent.accepts_connections(port)) {
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
            std::fprintf(stderr, "the agent does not listen\n");
            return 1;
        }
        agent.process().waitForFinished(100);
    }

    auto console = testing::Peer::connect(port);
    Json hello = protocol::hello("bench-console", std::nullopt, {"monitor"}, std::string(TOKEN));
    hello["monitor_id"] = "monitor-bench0001";
    console->send(hello);
    console->send(protocol::command("start", platform::host_name(), nullptr, std::string("cmd-start")));
    const auto reply = console->next_of_type("reply", 20000);
    if (!reply || protocol::get_bool(*reply, "ok") != std::optional<bool>(true)) {
        std::fprintf(stderr, "the agent did not switch its workers on\n");
        return 1;
    }
    console->send(protocol::command("get_status", platform::host_name(), nullptr, std::string("cmd-status")));
    const auto status = console->next_of_type("reply", 20000);
    const Json state = status ? status->value("state", Json::object()) : Json::object();

    const qint64 pid = agent.process().processId();
    const long long ticks_before = cpu_ticks(pid);
    const auto idle_from = std::chrono::steady_clock::now();
    // Idle: the console only takes what the agent sends.
    while (std::chrono::steady_clock::now() - idle_from < std::chrono::seconds(seconds))
        console->next(500);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_from).count();
    const long long ticks_after = cpu_ticks(pid);
    const long long rss = status_kib(pid, "VmRSS");
    const long long peak = status_kib(pid, "VmHWM");
    const int threads = int(status_kib(pid, "Threads"));
    const double core = 100.0 * double(ticks_after - ticks_before) / double(::sysconf(_SC_CLK_TCK)) / wall;

    const auto on_off = [&state](const char* key) { return state.value(key, false) ? "on" : "off"; };
    std::printf("agent idle for %.1f s, workers switched on: usb %s, app %s, browser %s; %d threads\n", wall,
                on_off("tarnwick"), on_off("app_monitor_enabled"), on_off("browser_monitor_enabled"), threads);
    std::printf("resident memory: %.1f MB (peak %.1f MB; aim under 40 MB)\n", double(rss) / 1024.0,
                double(peak) / 1024.0);
    std::printf("share of one core: %.2f %% (aim under 1 %%)\n", core);
    console.reset();
    agent.terminate();
    return 0;
}
