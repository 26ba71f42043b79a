// One hub connected to 200 agent listeners on loopback; lock_screen to "ALL" until every reply
// has been counted. Prints the latency distribution (aim: p99 under 100 ms).

#include <algorithm>
#include <condition_variable>
#include <cstdio>

#include "bench_agents.h"
#include "server/core/monitor_client_hub.h"
#include "server/core/server_command_dispatcher.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

int main(int argc, char** argv)
{
    const int agents = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
    std::vector<std::unique_ptr<bench::BenchAgent>> listeners;
    for (int i = 0; i < agents; ++i)
        listeners.push_back(std::make_unique<bench::BenchAgent>("LAB-" + std::to_string(i)));

    std::mutex mutex;
    std::condition_variable cv;
    int identified = 0;
    std::string waiting_for;
    bool settled = false;

    MonitorClientHub hub("", "monitor-bench", "Bench");
    ServerCommandDispatcher dispatcher(hub, MonitorIdentity{"monitor-bench", "Bench", "", std::nullopt});
    hub.on_client_identified = [&](const ClientRecordPtr&) {
        std::lock_guard lock(mutex);
        ++identified;
        cv.notify_all();
    };
    hub.on_message = [&](const ClientRecordPtr& r, Json m) { dispatcher.handle_message(r, std::move(m)); };
    dispatcher.on_reply = [&](const ClientRecordPtr&, const Json& m, const std::optional<Json>& pending) {
        if (!pending)
            return;
        const auto sent_to = pending->value("sent_to", Json());
        std::lock_guard lock(mutex);
        if (m.value("id", "") == waiting_for && sent_to.is_number() && (*pending)["reply_count"] == sent_to) {
            settled = true;
            cv.notify_all();
        }
    };
    hub.start();
    for (const auto& l : listeners)
        hub.add_device(Json{{"pc_name", l->pc_name()}, {"ip_address", "127.0.0.1"}, {"port", l->port()}});
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return identified == agents; });
    }

    std::vector<double> ms;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        CommandSendResult result;
        {
            std::lock_guard lock(mutex);
            settled = false;
            waiting_for.clear();
        }
        // The id is known only after the send; replies that beat it are found through the table.
        result = dispatcher.send_lock_screen("ALL", std::string("Bench"), std::string("Benchmark lock"));
        {
            std::unique_lock lock(mutex);
            waiting_for = result.id;
            cv.wait(lock, [&] { return settled || !dispatcher.pending_entry(result.id); });
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (result.sent != agents)
            std::printf("round %d reached %d agents\n", round, result.sent);
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
    std::printf("fan-out: %d agents, %d rounds of lock_screen to ALL until every reply is counted\n", agents, rounds);
    std::printf("  p50 %.2f ms   p90 %.2f ms   p99 %.2f ms   max %.2f ms   (aim: p99 < 100 ms)\n", pct(0.50), pct(0.90),
                pct(0.99), ms.back());
    hub.stop();
    return 0;
}
