#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "platform/socket.h"
#include "protocol/messages.h"
#include "tests/server/core/agent_peer.h"

using tarnwick::Json;
using tarnwick::testing::AgentPeer;

namespace {

// A port that was free a moment ago: the program must be told its port before it starts.
int free_port()
{
    auto listener = tarnwick::platform::TcpListener::listen("127.0.0.1", 0);
    const int port = listener->port();
    listener->close();
    return port;
}

} // namespace

class TstTcpMonitorConnect : public QObject {
    Q_OBJECT
private slots:
    void program_runs_the_server_from_the_stored_settings()
    {
        QTemporaryDir home;
        const int port = free_port();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"TARNWICK_MONITOR_ID", "TARNWICK_MONITOR_NAME", "DBUS_SESSION_BUS_ADDRESS", "LOCALAPPDATA", "DISPLAY"})
            env.remove(name);
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TARNWICK_TCP_HOST", "127.0.0.1");
        env.insert("TARNWICK_TCP_PORT", QString::number(port));
        env.insert("TARNWICK_TCP_DISCOVERY_PORT", "0");
        env.insert("TARNWICK_TCP_AUTH_TOKEN", "lab-secret");
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TCP_MONITOR_CONNECT), {});
        QVERIFY(program.waitForStarted(10000));

        // The server comes up with the token of the settings: a wrong one is refused.
        std::unique_ptr<AgentPeer> peer;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    peer = std::make_unique<AgentPeer>(port);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            }(),
            20000);
        Json hello = tarnwick::protocol::hello("LAB-01", std::string("1.0.0"), {});
        hello["auth_token"] = "wrong";
        QVERIFY(peer->send(hello));
        const auto answer = peer->next();
        QVERIFY(answer);
        QCOMPARE((*answer)["code"], Json("AUTH_FAILED"));
        QVERIFY(peer->wait_closed());
        QCOMPARE(program.state(), QProcess::Running);

        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TstTcpMonitorConnect)
#include "tst_tcp_monitor_connect.moc"
