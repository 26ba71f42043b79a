// Agents of one machine under host names of their own, where the machine refuses new namespaces
// (a chroot or a container): each answers a scan with its own PC name.

#include <QtTest>

#include "server/core/ip_range_scanner.h"
#include "tests/e2e/agent_scenario.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

constexpr int WAIT_MS = test::E2E_WAIT_MS;
const char TOKEN[] = "e2e-host-token";

} // namespace

class TestAgentHostName : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    test::PrivateDisplay display_;
    QByteArray saved_path_;

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        QVERIFY2(display_.start(), "Xvfb did not start");
        // As in a chroot: asking for a namespace of one's own is refused.
        const QString bin = root_.path() + "/bin";
        QVERIFY(QDir().mkpath(bin));
        QFile refusing(bin + "/unshare");
        QVERIFY(refusing.open(QIODevice::WriteOnly));
        refusing.write("#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
        refusing.close();
        QVERIFY(refusing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        saved_path_ = qgetenv("PATH");
        qputenv("PATH", bin.toLocal8Bit() + ":" + saved_path_);
    }

    void cleanupTestCase() { qputenv("PATH", saved_path_); }

    void eachAgentAnswersWithItsOwnName()
    {
        const QStringList names{"LAB-HOST-01", "LAB-HOST-02"};
        std::vector<std::unique_ptr<test::AgentProcess>> agents;
        std::vector<int> ports;
        for (const QString& name : names) {
            const int port = test::free_local_port();
            QVERIFY(port > 0);
            agents.push_back(std::make_unique<test::AgentProcess>(root_.path() + "/" + name, display_.name()));
            agents.back()->set_host_name(name);
            const Json settings{{"connection_mode", "listen"}, {"listen_host", "127.0.0.1"},
                                {"server_port", port},         {"device_id", "device-" + name.toStdString()},
                                {"auth_token", TOKEN},         {"monitors", Json::array()}};
            QVERIFY(agents.back()->start(settings, TOKEN));
            ports.push_back(port);
        }
        for (std::size_t i = 0; i < agents.size(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(agents[i]->accepts_connections(ports[i]) || !agents[i]->running(), 3 * WAIT_MS);
            QVERIFY2(agents[i]->running(), qPrintable(names[int(i)] + " ended at start"));
            IPRangeScanner scanner(ports[i], 2.0, 4, TOKEN, "monitor-host0001", "E2E Console");
            const auto devices = scanner.scan("127.0.0.1");
            QCOMPARE(int(devices.size()), 1);
            QCOMPARE(QString::fromStdString(devices[0]["pc_name"].get<std::string>()), names[int(i)]);
        }
        for (auto& agent : agents)
            QVERIFY(agent->terminate());
    }
};

QTEST_GUILESS_MAIN(TestAgentHostName)
#include "tst_agent_host_name.moc"
