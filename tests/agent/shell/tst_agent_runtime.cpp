// The headless assembly of the agent core, driven over real loopback sockets.

#include <QtTest>

#include <mutex>
#include <stdexcept>

#include "agent/core/capabilities.h"
#include "agent/config/provisioning.h"
#include "agent/shell/agent_runtime.h"
#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "tests/agent/core/fakes/fake_workers.h"
#include "tests/agent/core/socket_peer.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using tarnwick::testing::Peer;

namespace {

constexpr const char* TOKEN = "runtime-token-for-tests";

// What the runtime started, stopped and logged, in order.
class Steps {
public:
    WorkerThreadControl control(const std::string& name)
    {
        return {[this, name] { add("start " + name); }, [this, name] { add("stop " + name); }};
    }
    void add(const std::string& step)
    {
        std::lock_guard lock(mutex_);
        steps_ << QString::fromStdString(step);
    }
    QStringList steps() const
    {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    mutable std::mutex mutex_;
    QStringList steps_;
};

AgentRuntimeSettings listen_settings(int port = 0)
{
    AgentRuntimeSettings s;
    s.tcp_settings = Json{{"connection_mode", "listen"},
                          {"listen_host", "127.0.0.1"},
                          {"server_port", port},
                          {"device_id", "device-runtime"},
                          {"auth_token", TOKEN}};
    s.pc_name = "LAB-PC-01";
    s.version = "3.1.0";
    s.log = [](const std::string&) {};
    return s;
}

Json console_hello()
{
    Json m = protocol::hello("console-pc", std::nullopt, {"monitor"}, std::string(TOKEN));
    m["monitor_id"] = "console-a";
    m["monitor_name"] = "Console A";
    return m;
}

} // namespace

class AgentRuntimeTest : public QObject {
    Q_OBJECT

private slots:
    void listenModeServesAMonitorThroughTheShippedWiring()
    {
        Steps steps;
        agent::testing::FakeUsbWorker usb;
        agent::testing::FakeAppWorker app;
        agent::testing::FakeBrowserWorker browser;
        agent::testing::FakeUpdater updater;
        AgentRuntimeSettings settings = listen_settings();
        settings.log = [&steps](const std::string& text) { steps.add("log " + text); };
        AgentRuntime runtime(std::move(settings));
        QCOMPARE(runtime.mode(), AgentRuntime::Mode::Listen);
        QVERIFY(runtime.listener());
        QVERIFY(!runtime.outbound());
        // Port 0 stays 0: the system picks a free port.
        QCOMPARE(runtime.listener()->port(), 0);
        runtime.set_usb_worker(&usb, steps.control("usb"));
        runtime.set_app_worker(&app, steps.control("app"));
        runtime.set_browser_worker(&browser, steps.control("browser"));
        runtime.set_updater(&updater);

        // The status window's view of the connection, delivered on this thread.
        QList<int> states;
        QObject receiver;
        QObject::connect(
            &runtime.controller(), &LocalAgentController::tcp_state_requested, &receiver,
            [&states](int state) { states << state; }, Qt::QueuedConnection);
        runtime.start();
        QVERIFY(runtime.running());
        QVERIFY(updater.isRunning());
        QCOMPARE(steps.steps(), (QStringList{"start usb", "start app", "start browser"}));

        auto peer = Peer::connect(runtime.listener()->port());
        QVERIFY(peer->send(console_hello()));
        QTRY_COMPARE_WITH_TIMEOUT(states, QList<int>{1}, 5000);
        QVERIFY(peer->send(protocol::command("get_status", "ALL", nullptr, std::string("cmd-runtime-1"))));
        const auto status = peer->next_of_type("status");
        QVERIFY(status);
        QCOMPARE(protocol::string_or(status->at("state"), "pc_name"), std::string("LAB-PC-01"));
        const auto reply = peer->next_of_type("reply");
        QVERIFY(reply);
        QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-runtime-1"));
        QCOMPARE(protocol::get_bool(*reply, "ok"), std::optional<bool>(true));
        const auto applied = peer->next_of_type("event");
        QVERIFY(applied);
        QCOMPARE(protocol::string_or(applied->at("data"), "command_id"), std::string("cmd-runtime-1"));

        // A line the listener cannot read is logged as a transport error and ends the connection.
        QVERIFY(peer->send_raw("not json\n"));
        QVERIFY(peer->wait_closed());
        QTRY_COMPARE_WITH_TIMEOUT(states, (QList<int>{1, 0}), 5000);
        bool logged = false;
        for (const QString& step : steps.steps())
            logged = logged || step.startsWith("log TCP transport error: 127.0.0.1: invalid JSON message: ");
        QVERIFY2(logged, qPrintable(steps.steps().join('\n')));

        runtime.stop();
        QVERIFY(!runtime.running());
        QVERIFY(!updater.isRunning());
        QStringList stops;
        for (const QString& step : steps.steps())
            if (step.startsWith("stop "))
                stops << step;
        QCOMPARE(stops, (QStringList{"stop browser", "stop app", "stop usb"}));
        runtime.stop(); // a second stop does nothing
    }

    // An agent without a token admits no monitor, and its log says once why and where to set one.
    void listenerWithoutATokenRefusesEveryMonitorAndSaysWhere_data()
    {
        QTest::addColumn<QString>("token"); // JSON, or "" when the settings have none
        QTest::newRow("no-token") << "";
        QTest::newRow("null-token") << "null";
        QTest::newRow("empty-token") << R"("")";
    }
    void listenerWithoutATokenRefusesEveryMonitorAndSaysWhere()
    {
        QFETCH(QString, token);
        Steps steps;
        AgentRuntimeSettings settings = listen_settings();
        settings.tcp_settings.erase("auth_token");
        if (!token.isEmpty())
            settings.tcp_settings["auth_token"] = Json::parse(token.toStdString());
        settings.log = [&steps](const std::string& text) { steps.add(text); };
        AgentRuntime runtime(std::move(settings));
        runtime.start();

        for (const std::string& presented : {std::string(TOKEN), std::string()}) {
            auto peer = Peer::connect(runtime.listener()->port());
            Json hello = console_hello();
            hello["auth_token"] = presented;
            QVERIFY(peer->send(hello));
            const auto refusal = peer->next();
            QVERIFY(refusal);
            QCOMPARE(protocol::string_or(*refusal, "code"), std::string("AUTH_FAILED"));
            QVERIFY(peer->wait_closed());
        }
        QVERIFY(!runtime.listener()->connected());
        const QString expected =
            QStringLiteral("No token is configured, so every monitor is refused. Set auth_token in ") +
            QString::fromStdString(agent::default_provisioning_path().string());
        QStringList told;
        for (const QString& step : steps.steps())
            if (step.startsWith(expected))
                told << step;
        QCOMPARE(told.size(), 1);
        QVERIFY(told.front().contains("TARNWICK_TCP_AUTH_TOKEN"));
        runtime.stop();
    }

    void listenerWithATokenSaysNothingAboutIt()
    {
        Steps steps;
        AgentRuntimeSettings settings = listen_settings();
        settings.log = [&steps](const std::string& text) { steps.add(text); };
        AgentRuntime runtime(std::move(settings));
        runtime.start();
        auto peer = Peer::connect(runtime.listener()->port());
        QVERIFY(peer->send(console_hello()));
        QTRY_VERIFY_WITH_TIMEOUT(runtime.listener()->connected(), 5000);
        for (const QString& step : steps.steps())
            QVERIFY2(!step.contains("No token"), qPrintable(step));
        runtime.stop();
    }

    void listenerThatCannotBindStartsNothing()
    {
        auto taken = platform::TcpListener::listen("127.0.0.1", 0);
        Steps steps;
        agent::testing::FakeUpdater updater;
        AgentRuntime runtime(listen_settings(taken->port()));
        runtime.set_usb_worker(nullptr, steps.control("usb"));
        runtime.set_updater(&updater);
        QVERIFY_THROWS_EXCEPTION(platform::SocketError, runtime.start());
        QVERIFY(!runtime.running());
        QVERIFY(!updater.isRunning());
        QCOMPARE(steps.steps(), (QStringList{"start usb", "stop usb"}));
        taken->close();
    }

    void connectModeDialsEveryTargetWithTheShellHeartbeat()
    {
        auto monitor = platform::TcpListener::listen("127.0.0.1", 0);
        std::atomic<int> searches{0};
        AgentRuntimeSettings settings;
        settings.tcp_settings =
            Json{{"connection_mode", "connect"},
                 {"monitors", Json::array({Json{{"host", "127.0.0.1"}, {"port", monitor->port()}}})}};
        settings.monitor_targets = Json::array({Json{{"id", "console-b"},
                                                     {"name", "Console B"},
                                                     {"host", "127.0.0.1"},
                                                     {"port", monitor->port()},
                                                     {"auth_token", TOKEN},
                                                     {"priority", 1}}});
        settings.pc_name = "LAB-PC-02";
        settings.version = "3.1.0";
        settings.discovery_search = [&searches](int, double, int) {
            ++searches;
            return Json::array();
        };
        settings.discovery_interval = std::chrono::milliseconds(1);
        settings.log = [](const std::string&) {};
        AgentRuntime runtime(std::move(settings));
        QCOMPARE(runtime.mode(), AgentRuntime::Mode::Connect);
        QVERIFY(runtime.outbound());
        QCOMPARE(runtime.outbound()->heartbeat_interval_seconds(), 3.0);
        runtime.start();

        auto socket = monitor->accept(5000);
        QVERIFY(socket);
        Peer peer(socket);
        const auto first = peer.next();
        QVERIFY(first);
        QCOMPARE(protocol::string_or(*first, "type"), std::string("hello"));
        QCOMPARE(protocol::string_or(*first, "auth_token"), std::string(TOKEN));
        QCOMPARE(protocol::string_or(*first, "version"), std::string("3.1.0"));
        QCOMPARE(first->at("capabilities"), Json(agent_capabilities()));

        // A command naming another console is answered on the connection that carried it.
        Json cmd = protocol::command("get_config", "ALL", nullptr, std::string("cmd-runtime-2"));
        cmd["source_monitor"] = Json{{"id", "someone-else"}};
        QVERIFY(peer.send(cmd));
        const auto reply = peer.next_of_type("reply");
        QVERIFY(reply);
        QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-runtime-2"));
        runtime.stop();
        QVERIFY(peer.wait_closed());
        // The settings list a monitor: no discovery loop ran.
        QCOMPARE(searches.load(), 0);
        monitor->close();
    }

    void ownHandlerTableTakesThePlaceOfTheController()
    {
        auto monitor = platform::TcpListener::listen("127.0.0.1", 0);
        AgentRuntimeSettings settings;
        settings.tcp_settings = Json{{"connection_mode", "connect"}};
        settings.monitor_targets = Json::array({Json{{"host", "127.0.0.1"}, {"port", monitor->port()}}});
        settings.single_connection = true;
        settings.capabilities = {"usb"};
        settings.log = [](const std::string&) {};
        AgentRuntime runtime(std::move(settings));
        QVERIFY(runtime.single_outbound());
        HandlerTable handlers;
        handlers["get_status"] = [](const Json&) { return Json{{"connected", true}}; };
        runtime.set_handlers(std::move(handlers));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, runtime.controller());
        runtime.start();

        auto socket = monitor->accept(5000);
        QVERIFY(socket);
        Peer peer(socket);
        QVERIFY(peer.next());
        QVERIFY(peer.send(protocol::command("get_status", "ALL", nullptr, std::string("cmd-runtime-3"))));
        const auto reply = peer.next_of_type("reply");
        QVERIFY(reply);
        QCOMPARE(reply->at("state"), (Json{{"connected", true}}));
        QVERIFY(peer.send(protocol::command("lock_screen", "ALL", nullptr, std::string("cmd-runtime-4"))));
        const auto defaulted = peer.next_of_type("reply");
        QVERIFY(defaulted);
        QCOMPARE(defaulted->at("state"), (Json{{"blockscreen_visible", true}}));
        runtime.stop();
        monitor->close();
    }
};

QTEST_GUILESS_MAIN(AgentRuntimeTest)
#include "tst_agent_runtime.moc"
