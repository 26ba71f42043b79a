// Connect mode end to end: real agent processes connect out to the console's connect-mode server.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/signal_log.h"
#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/core/tcp_server_thread.h"
#include "tests/server/core/monitor_dev_console_process.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

namespace {
constexpr int WAIT_MS = 20000;
const std::string TOKEN = "e2e-shared-token";

QProcessEnvironment agent_environment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TARNWICK_TCP_SERVER", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT",
                             "TARNWICK_TCP_AUTH_TOKEN", "TARNWICK_CONFIG_DB_URL", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(name);
    env.insert("HOME", home);
    env.insert("PROGRAMDATA", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    return env;
}

std::string write_settings(const QTemporaryDir& dir, const Json& settings)
{
    const std::string path = dir.filePath("tcp_settings.json").toStdString();
    std::ofstream(path) << protocol::to_indented_text(settings, 2, false);
    return path;
}

// Every signal of the worker, as (kind, payload), collected on the test thread.
class Sink : public test::SignalLog {
public:
    explicit Sink(TCPServerWorker* w)
    {
        record(w, &TCPServerWorker::started, "started");
        record(w, &TCPServerWorker::client_connected, "connected");
        record(w, &TCPServerWorker::client_identified, "identified");
        record(w, &TCPServerWorker::client_disconnected, "disconnected");
        connect(
            w, &TCPServerWorker::heartbeat_received, this,
            [this](const Json& j) {
                heartbeat_ms.push_back(clock.elapsed());
                add("heartbeat", j);
            },
            Qt::QueuedConnection);
        record(w, &TCPServerWorker::reply_received, "reply");
        record(w, &TCPServerWorker::event_received, "event");
        record(w, &TCPServerWorker::command_sent, "sent");
    }
    std::vector<qint64> heartbeat_ms;
    QElapsedTimer clock;
};
} // namespace

class TestConnectMode : public QObject {
    Q_OBJECT
private slots:
    void agentCoreIsServedByTheConsoleServer_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("agent_token");
        QTest::newRow("configured-monitor") << "configured" << QString::fromStdString(TOKEN);
        QTest::newRow("monitor-found-by-discovery") << "discovered" << QString::fromStdString(TOKEN);
        QTest::newRow("configured-monitor-wrong-token") << "configured"
                                                        << "not-the-token";
    }

    void agentCoreIsServedByTheConsoleServer()
    {
        QFETCH(QString, route);
        QFETCH(QString, agent_token);
        const bool admitted = agent_token.toStdString() == TOKEN;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TCPServerWorkerOptions options;
        options.dispatcher.data_folder = fs::path(dir.filePath("received").toStdString());
        TCPServerThread thread("127.0.0.1", 0, 0, TOKEN, "monitor-e2e000000001", "E2E Console", options);
        Sink sink(thread.worker());
        sink.clock.start();
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        const int port = sink.of("started")[0]["port"].get<int>();
        const int discovery_port = sink.of("started")[0]["discovery_port"].get<int>();

        Json settings = {{"connection_mode", "connect"},
                         {"server_port", port},
                         {"discovery_port", discovery_port},
                         {"auth_token", agent_token.toStdString()}};
        if (route == "configured")
            settings["monitors"] = Json::array({Json{{"id", "monitor-e2e000000001"},
                                                     {"name", "E2E Console"},
                                                     {"host", "127.0.0.1"},
                                                     {"port", port},
                                                     {"auth_token", agent_token.toStdString()},
                                                     {"priority", 1}}});
        const std::string settings_path = write_settings(dir, settings);

        QProcess agent;
        agent.setProcessEnvironment(agent_environment(dir.path()));
        agent.start(CONNECT_AGENT_HARNESS,
                    {"--settings", QString::fromStdString(settings_path), "--pc-name", "E2E-PC"});
        QVERIFY(agent.waitForStarted(10000));
        QByteArray out;
        auto agent_output = [&] {
            agent.waitForReadyRead(20);
            out += agent.readAllStandardOutput();
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(agent_output().contains("TARGETS "), WAIT_MS);
        QVERIFY2(agent_output().contains("TARGETS E2E Console=127.0.0.1:" + QByteArray::number(port)), out.constData());

        if (!admitted) {
            // Refused: the connection is seen and ends without an identity.
            QTRY_VERIFY_WITH_TIMEOUT(sink.count("disconnected") >= 1, WAIT_MS);
            QVERIFY(sink.count("connected") >= 1);
            QCOMPARE(sink.count("identified"), std::size_t(0));
            QCOMPARE(sink.count("heartbeat"), std::size_t(0));
            agent.closeWriteChannel();
            QVERIFY(agent.waitForFinished(WAIT_MS));
            QVERIFY(thread.stop());
            return;
        }

        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);
        const Json client = sink.of("identified")[0];
        QCOMPARE(client["pc_name"], Json("E2E-PC"));
        QCOMPARE(client["version"], Json("e2e"));
        QCOMPARE(client["authenticated"], Json(true));
        QCOMPARE(client["capabilities"].size(), std::size_t(8));
        QTRY_VERIFY_WITH_TIMEOUT(agent_output().contains("connected monitor-e2e000000001\n"), WAIT_MS);

        // Heartbeats with the heartbeat state follow at the shell's interval.
        QTRY_VERIFY_WITH_TIMEOUT(sink.count("heartbeat") >= 2, WAIT_MS);
        const Json beat = sink.of("heartbeat")[0];
        QCOMPARE(beat["client"]["pc_name"], Json("E2E-PC"));
        QCOMPARE(beat["message"]["pc_name"], Json("E2E-PC"));
        QVERIFY(beat["message"]["state"].is_object());
        QVERIFY(!beat["message"]["state"].contains("pc_name"));
        QVERIFY(!beat["message"]["state"].contains("transport"));
        qInfo("heartbeats at %lld ms and %lld ms after the start (interval %lld ms)", sink.heartbeat_ms[0],
              sink.heartbeat_ms[1], sink.heartbeat_ms[1] - sink.heartbeat_ms[0]);

        QVERIFY(QMetaObject::invokeMethod(thread.worker(), "send_get_status", Qt::QueuedConnection,
                                          Q_ARG(QString, "E2E-PC")));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("reply"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.of("sent")[0]["sent"], Json(1));
        const Json reply = sink.of("reply")[0];
        QCOMPARE(reply["message"]["id"], sink.of("sent")[0]["id"]);
        QCOMPARE(reply["message"]["ok"], Json(true));
        QCOMPARE(reply["message"]["state"]["pc_name"], Json("E2E-PC"));
        QCOMPARE(reply["pending"]["reply_count"], Json(1));
        // Every monitor hears that the command was applied, with the console's public identity.
        QTRY_VERIFY_WITH_TIMEOUT(sink.count("event") >= 1, WAIT_MS);
        const Json applied = sink.of("event")[0]["message"];
        QCOMPARE(applied["event"], Json("command_applied"));
        QCOMPARE(applied["data"]["command"], Json("get_status"));
        QCOMPARE(applied["data"]["source_monitor"]["id"], Json("monitor-e2e000000001"));

        agent.closeWriteChannel();
        QVERIFY(agent.waitForFinished(WAIT_MS));
        QCOMPARE(agent.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("disconnected"), std::size_t(1), WAIT_MS);
        QVERIFY(thread.stop());
    }

    void agentDevConsoleMeetsConsoleDevConsole()
    {
        const QString agent_program = qEnvironmentVariable("TARNWICK_AGENT_DEV_CONSOLE");
        QVERIFY2(!agent_program.isEmpty(), "TARNWICK_AGENT_DEV_CONSOLE names the agent developer console");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testing::MonitorDevConsoleProcess console;
        QVERIFY(console.start(dir.filePath("console"), QString::fromStdString(TOKEN)));
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("Ctrl+C exits.\n> "), WAIT_MS);
        const int port = console.tcp_port();

        const std::string settings_path =
            write_settings(dir, Json{{"server_port", port}, {"auth_token", TOKEN}, {"connection_mode", "connect"}});
        QProcess agent;
        agent.setProcessEnvironment(agent_environment(dir.filePath("agent")));
        agent.setProcessChannelMode(QProcess::MergedChannels);
        agent.start(agent_program, {"--settings", QString::fromStdString(settings_path)});
        QVERIFY(agent.waitForStarted(10000));
        agent.write("\n"); // the default host, 127.0.0.1
        QVERIFY(agent.waitForBytesWritten(5000));

        const QByteArray pc = QByteArray::fromStdString(platform::host_name());
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("identified: " + pc + "\n"), WAIT_MS);
        console.type(pc + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("sent to 1 client(s)\n"), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("[" + pc + "] {\"type\":\"reply\""), WAIT_MS);
        QVERIFY(console.output().contains("\"mode\":\"tcp-dev\""));
        // The agent developer console keeps the default 15-second heartbeat.
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("[" + pc + "] {\"type\":\"heartbeat\""), 3 * WAIT_MS);

        ::kill(static_cast<pid_t>(agent.processId()), SIGINT);
        QVERIFY(agent.waitForFinished(WAIT_MS));
        QCOMPARE(agent.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(console.output().contains("disconnected: " + pc + "\n"), WAIT_MS);

        ::kill(static_cast<pid_t>(console.process.processId()), SIGINT);
        QVERIFY(console.process.waitForFinished(WAIT_MS));
        QCOMPARE(console.process.exitCode(), 0);
        QVERIFY(console.output().endsWith("stopping\n"));
        QVERIFY(!console.output().contains(QByteArray::fromStdString(TOKEN)));
    }
};

QTEST_GUILESS_MAIN(TestConnectMode)
#include "tst_connect_mode.moc"
