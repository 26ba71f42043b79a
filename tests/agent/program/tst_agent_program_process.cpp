// The real tarnwick-agent program under the test's display, with its own temporary home, data and
// runtime folders: one agent per session, an orderly end on a request to stop the process, and a
// clean end with a system tray on a display of the test's own.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include "protocol/json.h"
#include "tests/e2e/x11_desktop.h"
#include "tests/e2e/x11_tray.h"

using namespace tarnwick;

namespace {

quint16 free_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

} // namespace

class TestAgentProgramProcess : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    quint16 port_ = 0;

    QString agent_dir() const { return root_.filePath("programdata/Morv Tech/Tarnwick TCP/agent"); }
    QString log_path() const { return agent_dir() + "/logs/agent.log"; }
    QString settings_path() const { return root_.filePath("tcp_settings.json"); }

    QByteArray log_text() const
    {
        QFile file(log_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void start(QProcess& agent)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root_.filePath("home"));
        env.insert("PROGRAMDATA", root_.filePath("programdata"));
        env.insert("XDG_RUNTIME_DIR", root_.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", root_.filePath("home/.config"));
        env.insert("XDG_DATA_HOME", root_.filePath("home/.local/share"));
        env.insert("XDG_CACHE_HOME", root_.filePath("home/.cache"));
        // Under the display ctest runs on when there is one.
        if (!env.value("DISPLAY").isEmpty())
            env.remove("QT_QPA_PLATFORM");
        agent.setProcessEnvironment(env);
        agent.setProcessChannelMode(QProcess::ForwardedChannels);
        agent.start(QStringLiteral(TARNWICK_AGENT_PROGRAM), {"--settings", settings_path()});
        QVERIFY(agent.waitForStarted());
    }

    // The agent with the folders under `root` on `display`, with no session bus, so Qt uses the
    // display's own tray.
    void start_on(QProcess& agent, const QString& root, const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"})
            env.remove(name);
        const std::pair<const char*, const char*> folders[] = {{"HOME", "/home"},
                                                               {"PROGRAMDATA", "/programdata"},
                                                               {"XDG_RUNTIME_DIR", "/runtime"},
                                                               {"XDG_CONFIG_HOME", "/home/.config"},
                                                               {"XDG_DATA_HOME", "/home/.local/share"},
                                                               {"XDG_CACHE_HOME", "/home/.cache"}};
        for (const auto& [name, folder] : folders) {
            QVERIFY(QDir().mkpath(root + folder));
            env.insert(name, root + folder);
        }
        QFile::setPermissions(root + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("DISPLAY", display);
        agent.setProcessEnvironment(env);
        agent.setProcessChannelMode(QProcess::ForwardedChannels);
        agent.start(QStringLiteral(TARNWICK_AGENT_PROGRAM), {"--settings", root + "/tcp_settings.json"});
        QVERIFY(agent.waitForStarted());
    }

    static bool listening_on(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        const bool up = probe.waitForConnected(200);
        probe.abort();
        return up;
    }

    bool listening() const { return listening_on(port_); }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        for (const char* dir : {"home", "runtime"})
            QVERIFY(QDir().mkpath(root_.filePath(dir)));
        QFile::setPermissions(root_.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        port_ = free_port();
        QVERIFY(port_ != 0);
        const Json settings{{"connection_mode", "listen"},
                            {"listen_host", "127.0.0.1"},
                            {"server_port", port_},
                            {"auth_token", "test-token"},
                            {"monitors", Json::array()}};
        write_file(settings_path(), QByteArray::fromStdString(settings.dump()));
        write_file(agent_dir() + "/config/provisioning.json",
                   QByteArray::fromStdString(Json{{"auth_token", "test-token"}}.dump()));
    }

    // A second agent of the session ends at once with code 0 and writes nothing; SIGTERM ends the
    // first through its orderly stop with code 0.
    void second_agent_then_sigterm()
    {
        QProcess first;
        start(first);
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30000);
        QVERIFY(log_text().contains("Starting agent listener on 127.0.0.1:" + QByteArray::number(port_)));
        // No tray on the test display: the log says how the agent can be ended.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains("No system tray: end the agent with SIGTERM, SIGINT or SIGHUP"),
                                 10000);

        QProcess second;
        start(second);
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(log_text().count("Starting agent"), 1);
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate(); // SIGTERM
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        const QByteArray log = log_text();
        const qsizetype received = log.indexOf("Received signal 15, stopping agent");
        const qsizetype stopping = log.indexOf("Stopping agent", received + 1);
        const qsizetype stopped = log.indexOf("Agent stopped");
        QVERIFY2(received >= 0, log.constData());
        QVERIFY2(stopping > received, log.constData());
        QVERIFY2(stopped > stopping, log.constData());
        QVERIFY(!listening());
    }

    // A provisioned token the agent cannot read as text refuses the start, and the log says why.
    void unreadable_token_refuses_the_start_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("type");
        QTest::newRow("boolean") << QByteArray("true") << "boolean";
        QTest::newRow("list") << QByteArray(R"(["test-token"])") << "array";
    }
    void unreadable_token_refuses_the_start()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, type);
        const QString provisioning = agent_dir() + "/config/provisioning.json";
        write_file(provisioning, R"({"auth_token": )" + token + "}");
        QProcess agent;
        start(agent);
        const bool finished = agent.waitForFinished(30000);
        write_file(provisioning, QByteArray::fromStdString(Json{{"auth_token", "test-token"}}.dump()));
        QVERIFY(finished);
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 1);
        const QByteArray line =
            "Agent not started: auth_token in " + provisioning.toUtf8() + " must be text, not " + type.toUtf8();
        QVERIFY2(log_text().contains(line), log_text().constData());
        QVERIFY(!listening());
    }

    void sigint_and_sighup_end_it_the_same_way_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGINT") << 2;
        QTest::newRow("SIGHUP") << 1;
    }
    void sigint_and_sighup_end_it_the_same_way()
    {
        QFETCH(int, number);
        QProcess agent;
        start(agent);
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30000);
        QVERIFY(::kill(pid_t(agent.processId()), number) == 0);
        QVERIFY(agent.waitForFinished(30000));
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
        QVERIFY(log_text().contains("Received signal " + QByteArray::number(number) + ", stopping agent"));
    }

    // With a tray on the display, a start-up that fails and a requested stop both end the process
    // by its own exit code, the failure logged.
    void ends_cleanly_with_a_tray_data()
    {
        QTest::addColumn<bool>("port_taken");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("listen-port-taken") << true << 1 << QByteArray("Unhandled exception");
        QTest::newRow("sigterm") << false << 0 << QByteArray("Agent stopped");
    }
    void ends_cleanly_with_a_tray()
    {
        QFETCH(bool, port_taken);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, logged);
        test::PrivateDisplay display;
        if (!display.start())
            QSKIP("Xvfb cannot start here");
        test::TrayStandIn tray(display.name());
        QVERIFY(tray.ok());

        QTemporaryDir root;
        QVERIFY(root.isValid());
        QTcpServer holder;
        quint16 port = 0;
        if (port_taken) {
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            port = holder.serverPort();
        } else {
            port = free_port();
        }
        const Json settings{{"connection_mode", "listen"},
                            {"listen_host", "127.0.0.1"},
                            {"server_port", port},
                            {"auth_token", "test-token"},
                            {"monitors", Json::array()}};
        write_file(root.filePath("tcp_settings.json"), QByteArray::fromStdString(settings.dump()));
        const QString data = root.filePath("programdata/Morv Tech/Tarnwick TCP/agent");
        write_file(data + "/config/provisioning.json", QByteArray::fromStdString(Json{{"auth_token", "t"}}.dump()));
        QProcess agent;
        start_on(agent, root.path(), display.name());

        // The agent puts its icon in the tray before it starts listening.
        QTRY_VERIFY_WITH_TIMEOUT(tray.dock_requests() > 0, 30000);
        if (!port_taken) {
            QTRY_VERIFY_WITH_TIMEOUT(listening_on(port), 30000);
            agent.terminate();
        }
        QTRY_COMPARE_WITH_TIMEOUT(agent.state(), QProcess::NotRunning, 30000);
        QFile log_file(data + "/logs/agent.log");
        const QByteArray log = log_file.open(QIODevice::ReadOnly) ? log_file.readAll() : QByteArray();
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), exit_code);
        QVERIFY2(log.contains(logged), log.constData());
        QVERIFY2(!log.contains("No system tray"), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestAgentProgramProcess)
#include "tst_agent_program_process.moc"
