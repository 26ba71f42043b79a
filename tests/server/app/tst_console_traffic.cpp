#include <QTest>

#include <memory>

#include "protocol/messages.h"
#include "server/app/command_actions.h"
#include "server/app/inbound_traffic.h"
#include "server/app/operation_tracker.h"
#include "server/app/transport_binding.h"
#include "server/app/transport_command_sink.h"
#include "server/core/tcp_client_thread.h"
#include "tests/server/core/loopback_agent.h"
#include "tests/support/console_concern_fakes.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;
using tarnwick::testing::LoopbackAgent;
namespace protocol = tarnwick::protocol;

namespace {

constexpr int WAIT_MS = 10000;

// An agent that answers every command with a reply and a command_applied event, and a get_status
// also with a status message first. `fail` names the command it refuses.
LoopbackAgent::Responder agent_named(const std::string& pc, const std::string& fail = "")
{
    return [pc, fail](LoopbackAgent::Connection& c, const Json& m) {
        if (m.value("type", "") != "command")
            return;
        const std::string id = m.value("id", "");
        const std::string command = m.value("command", "");
        const bool ok = command != fail;
        const Json state{{"pc_name", pc}, {"tarnwick", command == "get_status"}};
        if (command == "get_status")
            c.send(protocol::status(pc, state));
        c.send(protocol::reply(id, pc, ok, ok ? "Command applied" : "Command failed: refused", state));
        c.send(protocol::event(pc, "command_applied",
                               Json{{"command_id", id},
                                    {"command", command},
                                    {"ok", ok},
                                    {"message", ok ? "Command applied" : "Command failed: refused"},
                                    {"source_monitor", m.value("source_monitor", Json::object())}}));
    };
}

bool log_has(const RecordingLog& log, const std::string& line)
{
    return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
}

} // namespace

// The console's GUI-free transport, command and inbound pieces wired as the window wires them,
// against two agents on 127.0.0.1.
class ConsoleTrafficTest : public QObject {
    Q_OBJECT

private slots:
    void twoAgentsIdentifiedPolledLockedAndOneLost()
    {
        LoopbackAgent pc1(agent_named("LAB-PC01", "lock_screen"));
        auto pc2 = std::make_unique<LoopbackAgent>(agent_named("LAB-PC02"));

        auto clock = std::make_shared<ManualClock>();
        FakeDeviceStore store;
        RecordingConcerns concerns;
        RecordingBanner banner;
        RecordingLog log;
        ScriptedPrompter prompter;
        OperationTracker tracker(banner, clock);
        TransportBinding binding;
        TransportCommandSink sink(tracker, store.records, log);
        InboundTraffic inbound({store, concerns, concerns, concerns, concerns, concerns}, tracker, banner, sink, log,
                               clock);
        CommandActions actions(sink, prompter, log, store, concerns, concerns);

        QObject::connect(&binding, &TransportBinding::client_identified, &binding,
                         [&](const Json& c) { inbound.handle_tcp_client_identified(c); });
        QObject::connect(&binding, &TransportBinding::client_disconnected, &binding,
                         [&](const Json& c) { inbound.handle_tcp_client_disconnected(c); });
        QObject::connect(&binding, &TransportBinding::status_received, &binding,
                         [&](const Json& p) { inbound.handle_tcp_status(p); });
        QObject::connect(&binding, &TransportBinding::reply_received, &binding,
                         [&](const Json& p) { inbound.handle_tcp_reply(p); });
        QObject::connect(&binding, &TransportBinding::event_received, &binding,
                         [&](const Json& p) { inbound.handle_tcp_event(p); });
        QObject::connect(&binding, &TransportBinding::command_sent, &binding,
                         [&](const Json& r) { inbound.handle_command_sent(r); });

        sink.follow(binding);
        binding.replace(std::make_unique<TCPClientThread>("", "monitor-1", "Room 4"));
        auto* worker = dynamic_cast<TCPClientWorker*>(binding.worker());
        worker->add_device(Json{{"pc_name", "LAB-PC01"}, {"ip_address", "127.0.0.1"}, {"port", pc1.port()}});
        worker->add_device(Json{{"pc_name", "LAB-PC02"}, {"ip_address", "127.0.0.1"}, {"port", pc2->port()}});
        binding.start();

        // Both identified, each asked for its status at once, and the answers merged.
        QTRY_VERIFY_WITH_TIMEOUT(log_has(log, "TCP CONNECT [LAB-PC01] 127.0.0.1:" + std::to_string(pc1.port())),
                                 WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(log, "TCP CONNECT [LAB-PC02] 127.0.0.1:" + std::to_string(pc2->port())),
                                 WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(store.records["LAB-PC01"]["state"].value("tarnwick", false), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(store.records["LAB-PC02"]["state"].value("tarnwick", false), WAIT_MS);
        QCOMPARE(pc1.received_of_type("command").front()["command"], Json("get_status"));
        QVERIFY(log_has(log, "COMMAND OK [LAB-PC01] get_status from Room 4: Command applied"));

        // The poll answers too.
        inbound.update_connections(binding.is_running());
        QTRY_COMPARE_WITH_TIMEOUT(pc2->received_of_type("command").size(), std::size_t(2), WAIT_MS);

        // A lock to every PC: one refuses, both acknowledge, the operation completes.
        const auto written = actions.send_block_screen({"ALL"}, lock_parameters("", "", false, ""), true);
        QCOMPARE(written, std::vector<std::string>{"ALL"});
        QVERIFY(log_has(log, "SENT [ALL] lock_screen"));
        QTRY_VERIFY_WITH_TIMEOUT(banner.last().title == "lock_screen complete", WAIT_MS);
        QCOMPARE(banner.last().detail, std::string("2/2 acknowledged, 1 failed"));
        QCOMPARE(banner.last().level, std::string("error"));
        QVERIFY(tracker.operations().empty());
        QVERIFY(log_has(log, "REPLY FAILED [LAB-PC01]: Command failed: refused"));

        // One agent goes away and is reported offline.
        pc2.reset();
        QTRY_VERIFY_WITH_TIMEOUT(log_has(log, "TCP DISCONNECT [LAB-PC02]"), WAIT_MS);
        QCOMPARE(store.records["LAB-PC02"]["online"], Json(false));
        QCOMPARE(store.records["LAB-PC01"]["online"], Json(true));

        // The remaining agent cannot speak for the lost one.
        pc1.send_to_all(protocol::status("LAB-PC02", Json{{"blockscreen_visible", false}}));
        QTRY_VERIFY_WITH_TIMEOUT(log_has(log, "SPOOFED [LAB-PC01] status names LAB-PC02; dropped"), WAIT_MS);
        QCOMPARE(store.records["LAB-PC02"]["online"], Json(false));
        binding.stop();
    }
};

QTEST_GUILESS_MAIN(ConsoleTrafficTest)
#include "tst_console_traffic.moc"
