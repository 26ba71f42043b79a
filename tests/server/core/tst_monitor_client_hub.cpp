#include <QtTest>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include "hub_test_support.h"
#include "loopback_agent.h"
#include "protocol/handshake.h"
#include "protocol/messages.h"
#include "server/core/monitor_client_hub.h"
#include "tests/support/manual_clock.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace tarnwick::testing;

namespace {

constexpr int WAIT_MS = 10000;

HubOptions fake_timer_options(FakeTimers& timers)
{
    HubOptions o;
    o.start_timer = timers.starter();
    o.connect_timeout_ms = 2000;
    return o;
}

// Answers each command with a reply, as an admitting agent does.
LoopbackAgent::Responder replying(const std::string& pc)
{
    return [pc](LoopbackAgent::Connection& c, const Json& m) {
        if (m.value("type", "") == "command")
            c.send(protocol::reply(m["id"].get<std::string>(), pc, true, "Command applied"));
    };
}

// Refuses every hello the way the agent's listener does, then closes.
LoopbackAgent::Responder refusing()
{
    return [](LoopbackAgent::Connection& c, const Json& m) {
        c.send(protocol::auth_failed_error(m));
        c.socket->shutdown();
    };
}

} // namespace

class TestMonitorClientHub : public QObject {
    Q_OBJECT
private slots:
    void endpointsFromDevices_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("pc");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("version");
        QTest::newRow("full") << R"({"pc_name":"LAB-01","ip_address":"10.0.0.5","port":9100,"version":"2.1"})" << true
                              << "LAB-01" << 9100 << "2.1";
        QTest::newRow("address-names-it") << R"({"ip_address":"10.0.0.5"})" << true << "10.0.0.5" << 9001 << "";
        QTest::newRow("tcp-port") << R"({"pc_name":"A","ip_address":"10.0.0.5","tcp_port":9200})" << true << "A" << 9200
                                  << "";
        QTest::newRow("port-text") << R"({"pc_name":"A","ip_address":"10.0.0.5","port":"9300"})" << true << "A" << 9300
                                   << "";
        QTest::newRow("version-number") << R"({"pc_name":"A","ip_address":"10.0.0.5","version":2.5})" << true << "A"
                                        << 9001 << "2.5";
        QTest::newRow("version-whole-number")
            << R"({"pc_name":"A","ip_address":"10.0.0.5","version":3})" << true << "A" << 9001 << "3";
        QTest::newRow("nameless") << R"({"port":9001})" << false << "" << 0 << "";
        QTest::newRow("port-too-high") << R"({"pc_name":"A","ip_address":"10.0.0.5","port":70000})" << false << "" << 0
                                       << "";
        QTest::newRow("port-negative") << R"({"pc_name":"A","ip_address":"10.0.0.5","port":-1})" << false << "" << 0
                                       << "";
        QTest::newRow("port-word") << R"({"pc_name":"A","ip_address":"10.0.0.5","port":"ninety"})" << false << "" << 0
                                   << "";
    }
    void endpointsFromDevices()
    {
        QFETCH(QString, json);
        QFETCH(bool, accepted);
        QFETCH(QString, pc);
        QFETCH(int, port);
        QFETCH(QString, version);
        auto ep = endpoint_from_device(Json::parse(json.toStdString()));
        QCOMPARE(ep.has_value(), accepted);
        if (ep) {
            QCOMPARE(QString::fromStdString(ep->pc_name), pc);
            QCOMPARE(ep->port, port);
            QCOMPARE(QString::fromStdString(ep->version), version);
        }
    }

    void helloCarriesTokenAndIdentity_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sentName");
        QTest::newRow("token") << "lab-token"
                               << "Room 4"
                               << "Room 4";
        QTest::newRow("no-token-default-name") << ""
                                               << ""
                                               << "Tarnwick Monitor TCP";
    }
    void helloCarriesTokenAndIdentity()
    {
        QFETCH(QString, token);
        QFETCH(QString, name);
        QFETCH(QString, sentName);
        LoopbackAgent agent;
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub(token.toStdString(), "monitor-1234", name.toStdString(), fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        QVERIFY(hub.add_device(device("LAB-01", agent.port())));
        QTRY_COMPARE_WITH_TIMEOUT(agent.received_of_type("hello").size(), std::size_t(1), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        const Json hello = agent.received_of_type("hello")[0];
        QCOMPARE(QString::fromStdString(hello["pc_name"].get<std::string>()), sentName);
        QCOMPARE(hello["capabilities"], (Json{"monitor"}));
        QVERIFY(!hello.contains("version"));
        QCOMPARE(hello.contains("auth_token"), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(QString::fromStdString(hello["auth_token"].get<std::string>()), token);
        QCOMPARE(hello["monitor_id"].get<std::string>(), std::string("monitor-1234"));
        QCOMPARE(QString::fromStdString(hello["monitor_name"].get<std::string>()), sentName);

        auto record = hub.registry().get_by_pc_name("LAB-01");
        QVERIFY(record);
        QVERIFY(record->authenticated());
        QCOMPARE(record->address(), "127.0.0.1:" + std::to_string(agent.port()));
        QVERIFY(rec.errors().empty());
    }

    void commandsReachTheirTargets()
    {
        LoopbackAgent a(replying("A")), b(replying("B")), all(replying("all"));
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        QCOMPARE(hub.send_command(protocol::command("get_status", "ALL")), 0);
        hub.start();
        hub.add_device(device("A", a.port()));
        hub.add_device(device("B", b.port()));
        hub.add_device(device("all", all.port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(3), WAIT_MS);

        QCOMPARE(hub.send_command(protocol::command("get_status", "ALL")), 3);
        QCOMPARE(hub.send_command(protocol::command("get_status", "*")), 3);
        QCOMPARE(hub.send_command(protocol::command("get_status", nullptr)), 3);
        QCOMPARE(hub.send_command(protocol::command("get_status", "all")), 1);
        QCOMPARE(hub.send_command(protocol::command("get_status", "B")), 1);
        QCOMPARE(hub.send_command(protocol::command("get_status", "nobody")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(a.received_of_type("command").size(), std::size_t(3), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(b.received_of_type("command").size(), std::size_t(4), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(all.received_of_type("command").size(), std::size_t(4), WAIT_MS);
        // Every reply came back through on_message, validated and attributed.
        QTRY_COMPARE_WITH_TIMEOUT(rec.messages().size(), std::size_t(11), WAIT_MS);
        for (const auto& [pc, m] : rec.messages())
            QCOMPARE(m.value("pc_name", ""), pc);
    }

    void theOptionsClockStampsConnections()
    {
        LoopbackAgent agent(replying("LAB-01"));
        FakeTimers timers;
        HubRecorder rec;
        auto clock = std::make_shared<test::ManualClock>(1766300000.25);
        HubOptions options = fake_timer_options(timers);
        options.clock = clock;
        MonitorClientHub hub("", "m", "n", options);
        rec.attach(hub);
        hub.start();
        hub.add_device(device("LAB-01", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        const auto record = hub.registry().get_by_pc_name("LAB-01");
        QVERIFY(record);
        QCOMPARE(connection_summary(*record)["connected_at"], Json("2025-12-21T06:53:20.250000+00:00"));

        // The reply is a message from the agent, which marks it seen.
        clock->advance(3.5);
        QCOMPARE(hub.send_command(protocol::command("get_status", "LAB-01")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(connection_summary(*record)["last_seen_at"], Json("2025-12-21T06:53:23.750000+00:00"),
                                  WAIT_MS);
        QCOMPARE(connection_summary(*record)["connected_at"], Json("2025-12-21T06:53:20.250000+00:00"));
    }

    void commandsNeverOvertakeTheHello()
    {
        // Notes what each connection carried first.
        std::mutex mutex;
        std::map<const LoopbackAgent::Connection*, std::string> first;
        LoopbackAgent agent([&](LoopbackAgent::Connection& c, const Json& m) {
            std::lock_guard lock(mutex);
            first.emplace(&c, m.value("type", ""));
        });
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        constexpr std::size_t PCS = 64;
        for (std::size_t i = 0; i < PCS; ++i)
            hub.add_device(device("PC-" + std::to_string(i), agent.port()));
        // The sender writes to each connection the moment it is registered.
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            std::set<std::string> seen;
            while (sending.load())
                for (const auto& record : hub.registry().all())
                    if (seen.insert(record->connection_id()).second)
                        hub.send_command(protocol::command("get_status", record->pc_name()));
        });
        constexpr std::size_t ROUNDS = 8;
        for (std::size_t round = 1; round <= ROUNDS; ++round) {
            hub.start();
            QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), round * PCS, WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(agent.received_of_type("hello").size(), round * PCS, WAIT_MS);
            hub.stop();
            QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), round * PCS, WAIT_MS);
        }
        sending = false;
        sender.join();
        std::lock_guard lock(mutex);
        QCOMPARE(first.size(), ROUNDS * PCS);
        std::size_t overtaken = 0;
        for (const auto& [connection, type] : first)
            overtaken += type == "hello" ? 0 : 1;
        QCOMPARE(overtaken, std::size_t(0));
    }

    void unreachableAgentBacksOff()
    {
        const int port = closed_port();
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        hub.add_device(device("GONE", port));
        for (std::size_t attempt = 1; attempt <= 7; ++attempt) {
            QTRY_COMPARE_WITH_TIMEOUT(timers.count(), attempt, WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(rec.errors().size(), attempt, WAIT_MS);
            QVERIFY(timers.fire_newest());
        }
        // The attempt after the last fired timer may already have started the next one.
        std::vector<long> delays = timers.delays();
        QVERIFY(delays.size() >= 7);
        delays.resize(7);
        QCOMPARE(delays, (std::vector<long>{1000, 2000, 5000, 10000, 30000, 30000, 30000}));
        const std::string prefix = "GONE (127.0.0.1:" + std::to_string(port) + "): ";
        for (const auto& e : rec.errors())
            QVERIFY2(e.rfind(prefix, 0) == 0, e.c_str());
        QVERIFY(rec.identified().empty());
    }

    void unwritableHelloIsAFailedAttempt()
    {
        // The agent resets each connection at once; the connector hands the socket on only once
        // the reset has arrived, so the hello is the write that fails.
        auto listener = platform::TcpListener::listen("127.0.0.1", 0);
        std::atomic<bool> accepting{true};
        std::thread resetter([&] {
            while (accepting.load()) {
                auto s = listener->accept(50);
                if (!s)
                    continue;
                const linger hard{1, 0};
                ::setsockopt(s->native(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                s->close();
            }
        });
        FakeTimers timers;
        HubOptions o = fake_timer_options(timers);
        o.connect = [](const std::string& host, int port, int timeout_ms) {
            auto socket = platform::TcpSocket::connect(host, port, timeout_ms);
            char byte;
            while (socket->read(&byte, 1, WAIT_MS).status == platform::ReadStatus::Timeout) {
            }
            return socket;
        };
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", o);
        rec.attach(hub);
        hub.start();
        hub.add_device(device("RESET", listener->port()));
        for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
            QTRY_COMPARE_WITH_TIMEOUT(rec.errors().size(), attempt, WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(timers.count(), attempt, WAIT_MS);
            const std::string prefix = "RESET (127.0.0.1:" + std::to_string(listener->port()) + "): ";
            QVERIFY2(rec.errors().back().rfind(prefix, 0) == 0, rec.errors().back().c_str());
            QVERIFY(rec.errors().back().size() > prefix.size());
            QVERIFY(hub.registry().all().empty());
            // The attempt is over, so the retry may start the next one.
            QVERIFY(timers.fire_newest());
        }
        QCOMPARE(timers.delays().at(0), 1000L);
        QCOMPARE(timers.delays().at(1), 2000L);
        QVERIFY(rec.identified().empty());
        QVERIFY(rec.disconnected().empty());
        hub.stop();
        accepting = false;
        resetter.join();
        listener->close();
    }

    void refusedTokenRetriesEverySecond()
    {
        LoopbackAgent agent(refusing());
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("wrong", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        hub.add_device(device("LAB-01", agent.port()));
        for (std::size_t round = 1; round <= 3; ++round) {
            QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), round, WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(timers.count(), round, WAIT_MS);
            QVERIFY(timers.fire_newest());
        }
        std::vector<long> delays = timers.delays();
        QVERIFY(delays.size() >= 3);
        delays.resize(3);
        QCOMPARE(delays, (std::vector<long>{1000, 1000, 1000}));
        QVERIFY(rec.identified().size() >= 3);
        // The agent's error message is not passed on as an error report.
        QVERIFY(rec.errors().empty());
    }

    void addingAKnownPcKeepsOneConnection()
    {
        LoopbackAgent agent;
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.add_device(device("LAB-01", agent.port()));
        QCOMPARE(agent.accepted(), 0); // stopped: nothing connects
        hub.start();
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        Json again = device("LAB-01", agent.port());
        again["version"] = "2.0";
        hub.add_device(again);
        QCOMPARE(hub.endpoint("LAB-01")->version, std::string("2.0"));
        QCOMPARE(hub.reconnect_offline(), 0);
        QCOMPARE(hub.registry().all().size(), std::size_t(1));
        QCOMPARE(agent.accepted(), 1);
    }

    // Names come from what agents answer, so the hub remembers a bounded number: past it the
    // offline PC it learnt of longest ago is forgotten, its retry cancelled; a connected PC stays
    // however old, and learning of a PC again makes it new.
    void knownAgentsAreBoundedDroppingTheOldestOffline()
    {
        LoopbackAgent agent;
        const int port = closed_port();
        FakeTimers timers;
        HubRecorder rec;
        HubOptions options = fake_timer_options(timers);
        options.max_endpoints = 3;
        MonitorClientHub hub("", "m", "n", options);
        rec.attach(hub);
        hub.start();
        auto offline_and_waiting = [&](std::initializer_list<const char*> names) {
            for (const char* name : names)
                QTRY_VERIFY_WITH_TIMEOUT(hub.retry_pending(name), WAIT_MS);
        };
        hub.add_device(device("ONLINE", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        hub.add_device(device("OFF-1", port));
        hub.add_device(device("OFF-2", port));
        offline_and_waiting({"OFF-1", "OFF-2"});

        hub.add_device(device("NEW-1", port));
        QVERIFY(!hub.endpoint("OFF-1"));
        QVERIFY(!hub.retry_pending("OFF-1"));
        QCOMPARE(hub.retry_count("OFF-1"), 0);
        QVERIFY(hub.endpoint("ONLINE"));
        QVERIFY(hub.endpoint("OFF-2"));
        QVERIFY(hub.endpoint("NEW-1"));
        offline_and_waiting({"OFF-2", "NEW-1"});

        hub.add_device(device("OFF-2", port)); // learnt of again
        hub.add_device(device("NEW-2", port));
        QVERIFY(!hub.endpoint("NEW-1"));
        QVERIFY(hub.endpoint("OFF-2"));
        QVERIFY(hub.endpoint("NEW-2"));
        QVERIFY(hub.endpoint("ONLINE"));
        QCOMPARE(hub.registry().all().size(), std::size_t(1));
        QVERIFY(rec.disconnected().empty());
        QCOMPARE(agent.accepted(), 1);
    }

    void aSavedNameStaysWithItsDevice_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("address"); // where the name points afterwards
        const QString saved = R"({"pc_name":"LAB-01","device_id":"dev-real","ip_address":"127.0.0.5","port":9001})";
        QTest::newRow("another-device-elsewhere")
            << saved << R"({"pc_name":"LAB-01","device_id":"dev-other","ip_address":"127.0.0.6","port":9001})" << false
            << "127.0.0.5:9001";
        QTest::newRow("a-device-without-id-elsewhere")
            << saved << R"({"pc_name":"LAB-01","ip_address":"127.0.0.6","port":9001})" << false << "127.0.0.5:9001";
        QTest::newRow("another-device-on-another-port")
            << saved << R"({"pc_name":"LAB-01","device_id":"dev-other","ip_address":"127.0.0.5","port":9002})" << false
            << "127.0.0.5:9001";
        QTest::newRow("the-same-device-moved")
            << saved << R"({"pc_name":"LAB-01","device_id":"dev-real","ip_address":"127.0.0.6","port":9001})" << true
            << "127.0.0.6:9001";
        QTest::newRow("a-new-id-at-the-saved-address")
            << saved << R"({"pc_name":"LAB-01","device_id":"dev-new","ip_address":"127.0.0.5","port":9001})" << true
            << "127.0.0.5:9001";
        QTest::newRow("saved-without-an-id")
            << R"({"pc_name":"LAB-01","ip_address":"127.0.0.5","port":9001})"
            << R"({"pc_name":"LAB-01","device_id":"dev-other","ip_address":"127.0.0.6","port":9001})" << true
            << "127.0.0.6:9001";
    }
    void aSavedNameStaysWithItsDevice()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        QFETCH(QString, address);
        HubRecorder rec;
        MonitorClientHub hub;
        rec.attach(hub);
        QVERIFY(hub.add_device(Json::parse(first.toStdString())));
        QCOMPARE(hub.add_device(Json::parse(second.toStdString())), accepted);
        const auto ep = hub.endpoint("LAB-01");
        QVERIFY(ep);
        QCOMPARE(QString::fromStdString(ep->host + ":" + std::to_string(ep->port)), address);
        QCOMPARE(rec.errors().empty(), accepted);
    }

    void reconnectOfflineResetsTheBackOff()
    {
        const int port = closed_port();
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        hub.add_device(device("LATE", port));
        for (std::size_t attempt = 1; attempt <= 5; ++attempt) {
            QTRY_COMPARE_WITH_TIMEOUT(timers.count(), attempt, WAIT_MS);
            if (attempt < 5)
                QVERIFY(timers.fire_newest());
        }
        QCOMPARE(timers.delays().back(), 30000L);
        QVERIFY(hub.retry_pending("LATE"));

        QCOMPARE(hub.reconnect_offline(), 1);
        // The 30-second wait was cancelled (the new attempt may already have scheduled its own).
        QVERIFY(timers.was_cancelled(4));
        QTRY_COMPARE_WITH_TIMEOUT(timers.count(), std::size_t(6), WAIT_MS);
        QCOMPARE(timers.delays().back(), 1000L);
    }

    void removingAConnectedPcEndsItWithoutRetry()
    {
        LoopbackAgent agent;
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        hub.add_device(device("LAB-01", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        hub.remove_device("LAB-01");
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(hub.registry().all().empty(), WAIT_MS);
        QCOMPARE(timers.count(), std::size_t(0));
        QVERIFY(!hub.endpoint("LAB-01"));
        QVERIFY(rec.errors().empty());
    }

    void badInputEndsOnlyThatConnection_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("not-json") << QByteArray("{nope\n") << "BAD: invalid JSON message: ";
        QTest::newRow("not-an-object") << QByteArray("[1,2]\n") << "BAD: message must be a JSON object";
        QTest::newRow("invalid-reply") << QByteArray(R"({"type":"reply","id":"x","pc_name":"BAD"})"
                                                     "\n")
                                       << "BAD: missing required field(s): ok";
        QTest::newRow("oversized") << QByteArray(1100000, 'x') << "BAD: buffer exceeded maximum message size";
    }
    void badInputEndsOnlyThatConnection()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        LoopbackAgent bad, good;
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        hub.add_device(device("BAD", bad.port()));
        hub.add_device(device("GOOD", good.port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(2), WAIT_MS);
        // Identified means the hello is written; the agent may not have taken the connection yet.
        QTRY_VERIFY_WITH_TIMEOUT(!bad.received_of_type("hello").empty(), WAIT_MS);
        bad.send_raw_to_all(line.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        QCOMPARE(rec.disconnected()[0], std::string("BAD"));
        QCOMPARE(rec.errors().size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(rec.errors()[0]).startsWith(error), rec.errors()[0].c_str());
        QTRY_COMPARE_WITH_TIMEOUT(timers.count(), std::size_t(1), WAIT_MS);
        QCOMPARE(timers.delays(), std::vector<long>{1000});
        QVERIFY(hub.registry().get_by_pc_name("GOOD"));
        QCOMPARE(hub.send_command(protocol::command("get_status", "GOOD")), 1);
    }

    void stopClosesEverythingQuietly()
    {
        LoopbackAgent a, b;
        const int gone = closed_port();
        FakeTimers timers;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", fake_timer_options(timers));
        rec.attach(hub);
        hub.start();
        hub.add_device(device("A", a.port()));
        hub.add_device(device("B", b.port()));
        hub.add_device(device("GONE", gone));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(2), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(timers.count(), std::size_t(1), WAIT_MS);
        const auto errors_before = rec.errors().size();
        hub.stop();
        QVERIFY(!hub.is_running());
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(2), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(a.open_connections() + b.open_connections(), 0, WAIT_MS);
        QCOMPARE(timers.live(), std::size_t(0));
        QCOMPARE(timers.count(), std::size_t(1));
        QCOMPARE(rec.errors().size(), errors_before);
        QVERIFY(!timers.fire_newest());
        // Endpoints stay known; starting again reconnects them.
        hub.start();
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(4), WAIT_MS);
    }

    void stalledAgentIsCutOffByTheSendTimeout()
    {
        // Accepts and never reads, so the console's writes back up.
        auto listener = platform::TcpListener::listen("127.0.0.1", 0);
        platform::TcpSocketPtr held;
        std::thread acceptor([&] { held = listener->accept(WAIT_MS); });
        FakeTimers timers;
        HubOptions o = fake_timer_options(timers);
        o.send_timeout_ms = 200;
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", o);
        rec.attach(hub);
        hub.start();
        hub.add_device(device("STALLED", listener->port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        acceptor.join();
        QVERIFY(held);
        const Json big = protocol::command("show_status", "STALLED", Json{{"message", std::string(900000, 'x')}});
        int written = 1;
        for (int i = 0; i < 200 && written == 1; ++i)
            written = hub.send_command(big);
        QCOMPARE(written, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(timers.count(), std::size_t(1), WAIT_MS);
        held->close();
        listener->close();
    }

    void realTimersReconnectARestartedAgent()
    {
        const int port = closed_port();
        HubOptions o;
        o.retry_delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(10)};
        HubRecorder rec;
        MonitorClientHub hub("", "m", "n", o);
        rec.attach(hub);
        hub.start();
        hub.add_device(device("LATE", port));
        QTRY_VERIFY_WITH_TIMEOUT(rec.errors().size() >= 2, WAIT_MS);
        LoopbackAgent agent({}, port);
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        QCOMPARE(hub.retry_count("LATE"), 0);
        agent.stop();
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        hub.stop();
    }
};

QTEST_GUILESS_MAIN(TestMonitorClientHub)
#include "tst_monitor_client_hub.moc"
