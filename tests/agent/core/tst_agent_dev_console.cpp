#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fstream>

#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "tests/agent/core/socket_peer.h"

using namespace tarnwick;
using testing::Peer;

class AgentDevConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void answersGetStatusAndStopsOnRequest_data();
    void answersGetStatusAndStopsOnRequest();
};

void AgentDevConsoleTest::answersGetStatusAndStopsOnRequest_data()
{
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("end-of-input") << false;
    QTest::newRow("ctrl-c") << true;
}

void AgentDevConsoleTest::answersGetStatusAndStopsOnRequest()
{
    QFETCH(bool, interrupt);
    const QString program = qEnvironmentVariable("TARNWICK_AGENT_DEV_CONSOLE");
    QVERIFY2(!program.isEmpty(), "TARNWICK_AGENT_DEV_CONSOLE names the program under test");

    auto monitor = platform::TcpListener::listen(testing::LOOPBACK, 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string settings = dir.filePath("tcp_settings.json").toStdString();
    std::ofstream(settings) << protocol::to_wire_text(
        Json{{"server_port", monitor->port()}, {"auth_token", "dev-token-for-tests"}, {"connection_mode", "connect"}});

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"TARNWICK_TCP_SERVER", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT", "TARNWICK_TCP_AUTH_TOKEN"})
        env.remove(name);
    env.insert("HOME", dir.path());
    env.insert("PROGRAMDATA", dir.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {"--settings", QString::fromStdString(settings)});
    QVERIFY(process.waitForStarted(5000));
    QByteArray output;
    auto read_more = [&] {
        process.waitForReadyRead(50);
        output += process.readAll();
        return output;
    };
    QTRY_VERIFY_WITH_TIMEOUT(read_more().contains("Server host [127.0.0.1]: "), 5000);
    process.write("\n");
    QVERIFY(process.waitForBytesWritten(5000));

    auto socket = monitor->accept(5000);
    QVERIFY(socket);
    Peer peer(socket);
    auto hello = peer.next();
    QVERIFY(hello);
    QCOMPARE(protocol::string_or(*hello, "type"), std::string("hello"));
    QCOMPARE(protocol::string_or(*hello, "version"), std::string("dev"));
    QCOMPARE(hello->at("capabilities"), Json::array({"usb", "browser", "app"}));
    QCOMPARE(protocol::string_or(*hello, "auth_token"), std::string("dev-token-for-tests"));
    QCOMPARE(protocol::string_or(*hello, "pc_name"), platform::host_name());

    peer.send(protocol::command("get_status", "ALL", nullptr, std::string("cmd-dev-1")));
    auto reply = peer.next_of_type("reply");
    QVERIFY(reply);
    QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-dev-1"));
    QCOMPARE(protocol::get_bool(*reply, "ok"), std::optional<bool>(true));
    QVERIFY2(protocol::to_wire_text(*reply).find(R"("mode":"tcp-dev")") != std::string::npos,
             protocol::to_wire_text(*reply).c_str());

    const QByteArray banner = QByteArray("Agent ") + QByteArray::fromStdString(platform::host_name()) +
                              " connecting to 127.0.0.1. Ctrl+C exits.";
    QTRY_VERIFY_WITH_TIMEOUT(read_more().contains("server -> {\"type\":\"command\",\"id\":\"cmd-dev-1\""), 5000);
    QVERIFY(output.contains(banner));
    QVERIFY(output.contains("\nconnected\n"));

    if (interrupt)
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    else
        process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10000));
    output += process.readAll();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(output.endsWith("stopping\n"), output.constData());
    QVERIFY(peer.wait_closed());
    monitor->close();
}

QTEST_GUILESS_MAIN(AgentDevConsoleTest)
#include "tst_agent_dev_console.moc"
