// Connect mode end to end: the real tarnwick-agent program on a display of the test's own connects
// out to the console core's connect-mode server; the two developer consoles meet as well.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/core/tcp_server_thread.h"
#include "tests/e2e/agent_scenario.h"
#include "tests/server/core/monitor_dev_console_process.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

namespace {
constexpr int WAIT_MS = test::E2E_WAIT_MS;
const std::string TOKEN = "e2e-shared-token";
const std::string MONITOR_ID = "monitor-e2e000000001";
const std::string PC = platform::host_name();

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

// Connect-mode settings naming the test's console only, so no discovery search runs.
Json agent_settings(int port, int discovery_port, const std::string& token)
{
    return Json{{"connection_mode", "connect"},
                {"server_port", port},
                {"discovery_port", discovery_port},
                {"auth_token", token},
                {"monitors", Json::array({Json{{"id", MONITOR_ID},
                                               {"name", "E2E Console"},
                                               {"host", "127.0.0.1"},
                                               {"port", port},
                                               {"auth_token", token},
                                               {"priority", 1}}})}};
}
} // namespace

class TestConnectMode : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    test::PrivateDisplay display_;
    std::unique_ptr<test::Desktop> desktop_;
    std::unique_ptr<TCPServerThread> console_;
    std::unique_ptr<test::ConsoleLog> log_;
    std::unique_ptr<test::ConsoleDriver> driver_;
    std::unique_ptr<test::AgentProcess> agent_;
    int port_ = 0;
    int discovery_port_ = 0;

    TCPServerWorker& worker() { return *console_->worker(); }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        QVERIFY2(display_.start(), "Xvfb did not start");
        desktop_ = std::make_unique<test::Desktop>(display_.name());
        QVERIFY(desktop_->ok());
        TCPServerWorkerOptions options;
        options.dispatcher.data_folder = fs::path(root_.filePath("received").toStdString());
        console_ = std::make_unique<TCPServerThread>("127.0.0.1", 0, 0, TOKEN, MONITOR_ID, "E2E Console", options);
        log_ = std::make_unique<test::ConsoleLog>(console_->worker());
        log_->record(console_->worker(), &TCPServerWorker::client_connected, "connected");
        driver_ = std::make_unique<test::ConsoleDriver>(worker(), *log_, PC);
        console_->start();
        QTRY_COMPARE_WITH_TIMEOUT(log_->count("started"), std::size_t(1), WAIT_MS);
        port_ = log_->of("started")[0]["port"].get<int>();
        discovery_port_ = log_->of("started")[0]["discovery_port"].get<int>();
    }

    void cleanupTestCase()
    {
        agent_.reset();
        driver_.reset();
        if (console_)
            QVERIFY(console_->stop());
        log_.reset();
        console_.reset();
        desktop_.reset();
    }

    void agentWithTheWrongTokenIsRefused()
    {
        test::AgentProcess stranger(root_.path() + "/stranger", display_.name());
        QVERIFY(stranger.start(agent_settings(port_, discovery_port_, "not-the-token"), "not-the-token"));
        // Refused: the connection is seen and ends without an identity.
        QTRY_VERIFY_WITH_TIMEOUT(log_->count("disconnected") >= 1, 3 * WAIT_MS);
        QVERIFY(log_->count("connected") >= 1);
        QCOMPARE(log_->count("identified"), std::size_t(0));
        QCOMPARE(log_->count("heartbeat"), std::size_t(0));
        test::check_sigterm_ends_in_order(stranger, nullptr);
        QCOMPARE(log_->count("identified"), std::size_t(0));
    }

    void agentSaysHelloWithItsCapabilitiesAndBeats()
    {
        agent_ = std::make_unique<test::AgentProcess>(root_.path() + "/agent", display_.name());
        QVERIFY(agent_->start(agent_settings(port_, discovery_port_, TOKEN), TOKEN));
        QTRY_COMPARE_WITH_TIMEOUT(log_->count("identified"), std::size_t(1), 3 * WAIT_MS);
        QVERIFY(agent_->log_text().contains("Starting agent. Target monitors: E2E Console=127.0.0.1:" +
                                            QByteArray::number(port_)));
        const Json client = log_->of("identified")[0];
        QCOMPARE(client["pc_name"], Json(PC));
        QCOMPARE(client["authenticated"], Json(true));
        QCOMPARE(client["capabilities"], Json::array({"usb", "browser", "app", "blockscreen", "sha256_file_transfer",
                                                      "streamed_collection", "file_ack", "remote_power"}));

        // Heartbeats with the heartbeat state follow at the agent's 3-second interval.
        QTRY_VERIFY_WITH_TIMEOUT(log_->count("heartbeat") >= 2, WAIT_MS);
        const Json beat = log_->of("heartbeat")[0];
        QCOMPARE(beat["message"]["pc_name"], Json(PC));
        QVERIFY(beat["message"]["state"].is_object());
        QVERIFY(!beat["message"]["state"].contains("transport"));

        const Json reply = driver_->command("get_status");
        QVERIFY2(reply.is_object(), "no reply to get_status");
        QCOMPARE(reply["ok"], Json(true));
        QCOMPARE(reply["state"]["pc_name"], Json(PC));
        QCOMPARE(reply["state"]["blockscreen_visible"], Json(false));
        QTRY_VERIFY_WITH_TIMEOUT(log_->event_data("command_applied").has_value(), WAIT_MS);
        QCOMPARE((*log_->event_data("command_applied"))["source_monitor"]["id"], Json(MONITOR_ID));
    }

    void lockScreenShowsTheLockWindow()
    {
        QVERIFY(agent_ && agent_->running());
        test::check_lock_and_unlock(*driver_, *desktop_, "connect_lock_screen");
    }

    void sessionShowsOnTheStatusWindowAndExpires()
    {
        QVERIFY(agent_ && agent_->running());
        test::check_session_expiry(*driver_, *desktop_, "connect_status_window_session");
    }

    void attendanceCapturedOnTheFormReachesTheConsole()
    {
        QVERIFY(agent_ && agent_->running());
        test::check_attendance_capture(*driver_, *desktop_, *agent_, "connect_attendance_form");
    }

    void collectsAFileByteForByte()
    {
        QVERIFY(agent_ && agent_->running());
        QVERIFY(worker().dispatcher());
        test::check_collection(*driver_, *worker().dispatcher(), fs::path(root_.path().toStdString()));
    }

    void sigtermEndsTheAgentInOrder()
    {
        QVERIFY(agent_);
        test::check_sigterm_ends_in_order(*agent_, log_.get(), driver_.get(), desktop_.get());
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
