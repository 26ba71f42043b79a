#include <QtTest>

#include <csignal>

#include "agent_peer.h"
#include "monitor_dev_console_process.h"
#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {
constexpr int WAIT_MS = 15000;
const QByteArray TOKEN = "dev-console-token";
} // namespace

class TestMonitorDevConsole : public QObject {
    Q_OBJECT
private slots:
    void servesAgentsFromTheTerminal_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("ctrl-c") << true;
        QTest::newRow("end-of-input") << false;
    }

    void servesAgentsFromTheTerminal()
    {
        QFETCH(bool, interrupt);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        MonitorDevConsoleProcess console;
        QVERIFY2(console.start(home.path(), QString::fromUtf8(TOKEN)),
                 "TARNWICK_MONITOR_DEV_CONSOLE names the program under test");
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("Ctrl+C exits.\n> "), WAIT_MS);
        const int port = console.tcp_port();
        const int discovery_port = console.discovery_port();
        QVERIFY(port > 0 && discovery_port > 0);
        const QByteArray banner = "TCP server listening on 127.0.0.1:" + QByteArray::number(port) +
                                  "\nDiscovery responder listening on UDP " + QByteArray::number(discovery_port) +
                                  "\nAuthentication enabled" +
                                  "\nType a PC name to request status, or ALL to broadcast. Ctrl+C exits.\n> ";
        QCOMPARE(console.output(), banner);

        // An empty line sends nothing; a PC that is not connected gets nothing.
        console.type("\n   \nLAB-99\n");
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("sent to 0 client(s)\n> "), WAIT_MS);
        QCOMPARE(console.count("sent to"), 1);
        QCOMPARE(console.count("> "), 4);

        // The responder answers on loop-back with the default name and the server's port.
        auto asker = platform::UdpSocket::bind("127.0.0.1", 0);
        asker->send_to("TARNWICK_TCP_DISCOVER\n", "127.0.0.1", discovery_port);
        auto answer = asker->receive(4096, WAIT_MS);
        asker->close();
        QVERIFY(answer);
        QCOMPARE(answer->data, R"({"type": "TARNWICK_TCP_SERVER", "server_id": "", "server_name": "Tarnwick TCP", )"
                               R"("host": "127.0.0.1", "port": )" +
                                   std::to_string(port) + "}");

        auto agent = std::make_unique<AgentPeer>(port);
        agent->send(presenting_token(protocol::hello("LAB-01", std::string("1.4.0"), {"usb"}), TOKEN.toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("[LAB-01] {\"type\":\"hello\""), WAIT_MS);
        QVERIFY(console.output().contains("connected: 127.0.0.1:" + QByteArray::number(agent->local_port()) + "\n"));
        QVERIFY(console.output().contains("identified: LAB-01\n"));

        console.type("LAB-01\n");
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("sent to 1 client(s)\n"), WAIT_MS);
        auto command = agent->next();
        QVERIFY(command);
        QCOMPARE((*command)["command"], Json("get_status"));
        QCOMPARE((*command)["target"], Json("LAB-01"));
        QCOMPARE((*command)["source_monitor"], (Json{{"id", ""}, {"name", ""}, {"host", ""}, {"port", nullptr}}));
        agent->send(protocol::reply((*command)["id"].get<std::string>(), "LAB-01", true, "Command applied"));
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("[LAB-01] {\"type\":\"reply\""), WAIT_MS);

        console.type("all\n");
        QTRY_COMPARE_WITH_TIMEOUT(console.count("sent to 1 client(s)"), 2, WAIT_MS);
        QCOMPARE((*agent->next())["target"], Json("all"));

        agent.reset();
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("disconnected: LAB-01\n"), WAIT_MS);

        if (interrupt)
            ::kill(static_cast<pid_t>(console.process.processId()), SIGINT);
        else
            console.process.closeWriteChannel();
        QVERIFY(console.process.waitForFinished(WAIT_MS));
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 0);
        if (interrupt)
            QVERIFY2(console.output().endsWith("stopping\n"), console.output().constData());
        QVERIFY(!console.output().contains(TOKEN));
        QVERIFY(!console.errors().contains(TOKEN));
        // The server is gone with the process.
        QVERIFY_THROWS_EXCEPTION(platform::SocketError, platform::TcpSocket::connect("127.0.0.1", port, 2000));
    }

    void withoutATokenEveryAgentIsRefused()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        MonitorDevConsoleProcess console;
        QVERIFY2(console.start(home.path(), QString()), "TARNWICK_MONITOR_DEV_CONSOLE names the program under test");
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("Ctrl+C exits.\n> "), WAIT_MS);
        QVERIFY2(console.output().startsWith(
                     "error: No token is configured, so every agent is refused. Set the token in the connection "
                     "settings (or the environment variable TARNWICK_TCP_AUTH_TOKEN) to the token of the lab's "
                     "agents.\nTCP server listening on 127.0.0.1:"),
                 console.output().constData());

        AgentPeer agent(console.tcp_port());
        agent.send(presenting_token(protocol::hello("LAB-01"), "anything"));
        auto refusal = agent.next();
        QVERIFY(refusal);
        QCOMPARE(protocol::string_or(*refusal, "code"), std::string("AUTH_FAILED"));
        QVERIFY(agent.wait_closed());
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("disconnected: 127.0.0.1:"), WAIT_MS);
        QVERIFY(!console.output().contains("identified:"));
        console.process.closeWriteChannel();
        QVERIFY(console.process.waitForFinished(WAIT_MS));
        QCOMPARE(console.process.exitCode(), 0);
    }

    void busyPortEndsWithTheError()
    {
        QTemporaryDir home;
        auto taken = platform::TcpListener::listen("127.0.0.1", 0);
        MonitorDevConsoleProcess console;
        QVERIFY(console.start(home.path(), QString::fromUtf8(TOKEN), taken->port()));
        QVERIFY(console.process.waitForFinished(WAIT_MS));
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 1);
        QVERIFY(!console.errors().trimmed().isEmpty());
        QVERIFY(!console.output().contains("listening"));
        taken->close();
    }
};

QTEST_GUILESS_MAIN(TestMonitorDevConsole)
#include "tst_monitor_dev_console.moc"
