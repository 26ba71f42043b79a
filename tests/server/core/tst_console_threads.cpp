#include <QtTest>

#include <QDir>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/support/signal_log.h"
#include "agent_peer.h"
#include "hub_test_support.h"
#include "loopback_agent.h"
#include "protocol/messages.h"
#include "server/core/discovery_responder.h"
#include "server/core/ip_range_scanner.h"
#include "server/core/monitor_client_hub.h"
#include "server/core/server_command_dispatcher.h"
#include "server/core/tcp_client_thread.h"
#include "server/core/tcp_server.h"
#include "server/core/tcp_server_thread.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 10000;
constexpr const char* CHILD_CASE = "TARNWICK_DESTROY_FROM_CALLBACK";

// The names the system holds for this process's threads.
std::multiset<std::string> thread_names()
{
    std::multiset<std::string> out;
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm(("/proc/self/task/" + tid + "/comm").toStdString());
        std::string name;
        if (std::getline(comm, name))
            out.insert(name);
    }
    return out;
}

std::string this_thread_system_name()
{
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool has_prefix(const std::multiset<std::string>& names, const std::string& prefix)
{
    for (const auto& n : names)
        if (n.rfind(prefix, 0) == 0)
            return true;
    return false;
}

class NoTransport : public CommandTransport {
public:
    int send_command(const Json&) override { return 0; }
    bool send_to_connection(const ClientRecordPtr&, const Json&) override { return false; }
};

// Waits for what a child scenario expects to end the process; returning means it did not.
void wait_for_the_end(const std::atomic<bool>& survived)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!survived.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Child mode: each object is destroyed from a hook it runs. Exit code 0 means it was allowed.
int run_child(const std::string& which)
{
    std::atomic<bool> survived{false};
    if (which == "hub") {
        LoopbackAgent agent;
        auto* hub = new MonitorClientHub();
        hub->on_client_identified = [&](const ClientRecordPtr&) {
            delete hub;
            survived = true;
        };
        hub->start();
        hub->add_device(device("LAB-01", agent.port()));
        wait_for_the_end(survived);
    } else if (which == "server") {
        auto* server = new TCPServer("127.0.0.1", 0, CONSOLE_TOKEN);
        server->on_client_connected = [&](const ClientRecordPtr&) {
            delete server;
            survived = true;
        };
        server->start();
        AgentPeer peer(server->port());
        wait_for_the_end(survived);
    } else if (which == "scanner") {
        auto* scanner = new IPRangeScanner(closed_port(), 0.5, 1);
        scanner->scan("127.0.0.1", {}, [&](std::int64_t, std::int64_t) {
            delete scanner;
            survived = true;
        });
    } else if (which == "dispatcher") {
        NoTransport transport;
        auto* dispatcher = new ServerCommandDispatcher(transport);
        dispatcher->on_status = [&](const ClientRecordPtr&, const Json&) {
            delete dispatcher;
            survived = true;
        };
        auto record = std::make_shared<ClientRecord>("c1", nullptr, "127.0.0.1", 1, std::chrono::system_clock::now());
        dispatcher->handle_message(record, protocol::status("LAB-01", Json::object()));
    } else {
        return 2;
    }
    return 0;
}

} // namespace

class TestConsoleThreads : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void bothTransportsShowOneFace_data()
    {
        QTest::addColumn<bool>("outbound");
        QTest::newRow("outbound-hub") << true;
        QTest::newRow("connect-mode-server") << false;
    }
    void bothTransportsShowOneFace()
    {
        QFETCH(bool, outbound);
        LoopbackAgent agent([](LoopbackAgent::Connection& c, const Json& m) {
            if (m.value("type", "") == "command")
                c.send(protocol::reply(m["id"].get<std::string>(), "LAB-01", true, "Command applied"));
        });
        const fs::path data = fs::path(dir_.path().toStdString()) / (outbound ? "outbound" : "connect");
        std::unique_ptr<TransportThread> thread;
        if (outbound) {
            DispatcherOptions d;
            d.data_folder = data;
            auto client = std::make_unique<TCPClientThread>("", "monitor-1", "Room 4", HubOptions{}, d);
            client->worker()->add_device(device("LAB-01", agent.port()));
            thread = std::move(client);
        } else {
            TCPServerWorkerOptions o;
            o.dispatcher.data_folder = data;
            thread = std::make_unique<TCPServerThread>("127.0.0.1", 0, 0, CONSOLE_TOKEN, "monitor-1", "Room 4", o);
        }
        // Connected once, through the common face, whatever the mode.
        TransportWorker* worker = thread->transport_worker();
        test::SignalLog log;
        log.record(worker, &TransportWorker::started, "started");
        log.record(worker, &TransportWorker::client_identified, "identified");
        log.record(worker, &TransportWorker::reply_received, "reply");
        log.record(worker, &TransportWorker::stopped, "stopped");
        QCOMPARE(worker->send_command("ALL", "get_status").sent, 0);
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(log.count("started"), std::size_t(1), WAIT_MS);
        QVERIFY(worker->is_running());
        std::unique_ptr<AgentPeer> peer;
        if (!outbound) {
            peer = std::make_unique<AgentPeer>(log.of("started")[0]["port"].get<int>());
            peer->send(presenting_token(protocol::hello("LAB-01")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.count("identified"), std::size_t(1), WAIT_MS);
        QCOMPARE(log.of("identified")[0]["pc_name"], Json("LAB-01"));

        const CommandSendResult sent = worker->send_command("LAB-01", "get_status");
        QCOMPARE(sent.sent, 1);
        if (peer) {
            auto command = peer->next();
            QVERIFY(command);
            QCOMPARE((*command)["id"], Json(sent.id));
            peer->send(protocol::reply(sent.id, "LAB-01", true, "Command applied"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.count("reply"), std::size_t(1), WAIT_MS);
        QCOMPARE(log.of("reply")[0]["message"]["id"], Json(sent.id));
        QCOMPARE(log.of("reply")[0]["pending"]["command"], Json("get_status"));
        QVERIFY(thread->stop());
        QTRY_VERIFY_WITH_TIMEOUT(log.count("stopped") >= 1, WAIT_MS);
        QVERIFY(!worker->is_running());
    }

    void threadsCarryWholeDistinctNames()
    {
        if (!QFileInfo::exists("/proc/self/task"))
            QSKIP("the system shows no thread names");
        LoopbackAgent agent;
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN);
        server.start();
        AgentPeer first(server.port()), second(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(server.registry().all().size(), std::size_t(2), WAIT_MS);
        DiscoveryResponderOptions responder_options;
        responder_options.bind_host = "127.0.0.1";
        DiscoveryResponder responder(server.port(), 0, "Room 4", "", responder_options);
        responder.start();
        HubOptions hub_options;
        hub_options.retry_delays = {std::chrono::hours(1)};
        HubRecorder rec; // outlives the hub, whose threads report to it
        MonitorClientHub hub("", "m", "n", hub_options);
        rec.attach(hub);
        hub.start();
        hub.add_device(device("UP", agent.port()));
        hub.add_device(device("GONE", closed_port()));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(hub.retry_pending("GONE"), WAIT_MS);
        TCPClientThread client_thread;
        TCPServerThread server_thread("127.0.0.1", 0, 0, CONSOLE_TOKEN);
        client_thread.start();
        server_thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(client_thread.worker()->is_running() && server_thread.worker()->is_running(), WAIT_MS);

        std::multiset<std::string> names;
        QTRY_VERIFY_WITH_TIMEOUT((names = thread_names()).count("tcp-srv-accept") == 2, WAIT_MS);
        for (const auto& record : server.registry().all())
            QCOMPARE(names.count(reader_thread_name(record->connection_id())), std::size_t(1));
        QCOMPARE(reader_thread_name("0123456789abcdef0123456789abcdef"), std::string("tcp-cl-01234567"));
        QCOMPARE(names.count("tcp-discovery"), std::size_t(2));
        QCOMPARE(names.count("hub-worker"), std::size_t(1));
        QCOMPARE(names.count("server-worker"), std::size_t(1));
        QVERIFY(has_prefix(names, "hub-conn-"));
        QVERIFY(has_prefix(names, "hub-retry-"));

        // Each scan worker names itself apart from the others.
        std::mutex mutex;
        std::set<std::string> scan_names;
        IPRangeScanner scanner(9001, 0.5, 4);
        scanner.set_connector([&](const std::string&, int, int timeout_ms) {
            {
                std::lock_guard lock(mutex);
                scan_names.insert(this_thread_system_name());
            }
            return platform::TcpSocket::connect("127.0.0.1", closed_port(), timeout_ms);
        });
        scanner.scan("10.0.0.1-10.0.0.40");
        QVERIFY(!scan_names.empty());
        for (const auto& n : scan_names)
            QVERIFY2(QRegularExpression("^scan-\\d{1,3}-[0-3]$").match(QString::fromStdString(n)).hasMatch(),
                     n.c_str());

        QVERIFY(client_thread.stop());
        QVERIFY(server_thread.stop());
        hub.stop();
    }

    void destroyingFromOwnCallbackStopsWithAClearMessage_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::newRow("hub") << "hub"
                             << "MonitorClientHub";
        QTest::newRow("server") << "server"
                                << "TCPServer";
        QTest::newRow("scanner") << "scanner"
                                 << "IPRangeScanner";
        QTest::newRow("dispatcher") << "dispatcher"
                                    << "ServerCommandDispatcher";
    }
    void destroyingFromOwnCallbackStopsWithAClearMessage()
    {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CHILD_CASE, which);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(3 * WAIT_MS));
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(err));
        QVERIFY2(err.contains(name + " destroyed from one of its own callbacks"), qPrintable(err));
    }
};

int main(int argc, char** argv)
{
    if (const char* which = std::getenv(CHILD_CASE))
        return run_child(which);
    QCoreApplication app(argc, argv);
    TestConsoleThreads test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console_threads.moc"
