#include <QtTest>

#include <fstream>
#include <random>

#include "tests/support/signal_log.h"
#include "platform/socket.h"
#include "protocol/messages.h"
#include "server/core/ip_range_scanner.h"
#include "server/core/tcp_client_thread.h"
#include "tests/agent/core/socket_peer.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 20000;
const char TOKEN[] = "e2e-lab-token";
const char PC[] = "E2E-PC";
const char MONITOR_ID[] = "monitor-e2e0001";

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The agent core in a process of its own, with private home and data folders.
class AgentProcess {
public:
    explicit AgentProcess(const QString& root) : root_(root) {}
    ~AgentProcess() { stop(); }

    bool start(int port = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "PROGRAMDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR", "APPDATA", "LOCALAPPDATA"}) {
            const QString dir = root_ + "/" + QString(name).toLower();
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(name, dir);
        }
        env.remove("TARNWICK_TCP_AUTH_TOKEN");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(LISTEN_AGENT_HARNESS), {"--pc-name", PC, "--token", TOKEN, "--port",
                                                              QString::number(port), "--device-id", "device-e2e-0001"});
        if (!process_.waitForStarted(WAIT_MS))
            return false;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(WAIT_MS))
                return false;
        const QByteArray line = process_.readLine().trimmed();
        if (!line.startsWith("PORT "))
            return false;
        port_ = line.mid(5).toInt();
        return port_ > 0;
    }
    void kill()
    {
        process_.kill();
        process_.waitForFinished(WAIT_MS);
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            kill();
    }
    int port() const { return port_; }

private:
    QString root_;
    QProcess process_;
    int port_ = 0;
};

// The console worker's signals, collected on the test thread.
class Sink : public test::SignalLog {
public:
    explicit Sink(TCPClientWorker* w)
    {
        record(w, &TCPClientWorker::client_identified, "identified");
        record(w, &TCPClientWorker::client_disconnected, "disconnected");
        record(w, &TCPClientWorker::reply_received, "reply");
        record(w, &TCPClientWorker::event_received, "event");
        record(w, &TCPClientWorker::file_saved, "saved");
        record(w, &TCPClientWorker::file_error, "file_error");
        record_text(w, &TCPClientWorker::error, "error");
    }
    std::optional<Json> reply_to(const std::string& id) const
    {
        for (const auto& r : of("reply"))
            if (r["message"].value("id", "") == id)
                return r;
        return std::nullopt;
    }
};

} // namespace

class TestListenMode : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    std::unique_ptr<AgentProcess> agent_;
    std::unique_ptr<TCPClientThread> console_;
    std::unique_ptr<Sink> sink_;
    Json device_;

    TCPClientWorker& worker() { return *console_->worker(); }

    // Asks for the state document and waits for its reply.
    Json fetch_state()
    {
        const auto sent = worker().dispatcher().send_get_status(PC);
        if (sent.sent != 1)
            return nullptr;
        std::optional<Json> reply;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((reply = sink_->reply_to(sent.id)).has_value(), WAIT_MS); }();
        return reply ? (*reply)["message"].value("state", Json()) : Json();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        agent_ = std::make_unique<AgentProcess>(root_.path() + "/agent");
        QVERIFY(agent_->start());
    }

    void cleanupTestCase()
    {
        if (console_)
            console_->stop();
        sink_.reset();
        console_.reset();
        agent_.reset();
    }

    void scanFindsTheAgentOnlyWithTheToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("found");
        QTest::newRow("shared-token") << TOKEN << 1;
        QTest::newRow("wrong-token") << "e2e-lab-tokem" << 0;
    }
    void scanFindsTheAgentOnlyWithTheToken()
    {
        QFETCH(QString, token);
        QFETCH(int, found);
        IPRangeScanner scanner(agent_->port(), 2.0, 4, token.toStdString(), MONITOR_ID, "E2E Console");
        const auto devices = scanner.scan("127.0.0.1");
        QCOMPARE(int(devices.size()), found);
        if (found) {
            device_ = devices[0];
            QCOMPARE(device_["pc_name"].get<std::string>(), std::string(PC));
            QCOMPARE(device_["device_id"].get<std::string>(), std::string("device-e2e-0001"));
            QCOMPARE(device_["ip_address"].get<std::string>(), std::string("127.0.0.1"));
            QCOMPARE(device_["port"].get<int>(), agent_->port());
        }
    }

    void connectsAndCountsOneStatusReply()
    {
        QVERIFY(device_.is_object());
        HubOptions hub;
        hub.retry_delays = {std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                            std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                            std::chrono::milliseconds(400)};
        DispatcherOptions dispatcher;
        dispatcher.data_folder = fs::path(root_.path().toStdString()) / "console-data";
        console_ = std::make_unique<TCPClientThread>(TOKEN, MONITOR_ID, "E2E Console", hub, dispatcher);
        sink_ = std::make_unique<Sink>(console_->worker());
        console_->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker().is_running(), WAIT_MS);
        QVERIFY(worker().add_device(device_));
        QTRY_COMPARE_WITH_TIMEOUT(sink_->count("identified"), std::size_t(1), WAIT_MS);

        const auto sent = worker().dispatcher().send_get_status(PC);
        QCOMPARE(sent.sent, 1);
        QTRY_VERIFY_WITH_TIMEOUT(sink_->reply_to(sent.id).has_value(), WAIT_MS);
        const Json reply = *sink_->reply_to(sent.id);
        QCOMPARE(reply["message"]["ok"].get<bool>(), true);
        QCOMPARE(reply["message"]["state"]["pc_name"].get<std::string>(), std::string(PC));
        QCOMPARE(reply["pending"]["reply_count"].get<int>(), 1);
        QCOMPARE(reply["pending"]["sent_to"], Json(1));
        QVERIFY(!worker().dispatcher().pending_entry(sent.id));
        QCOMPARE(sink_->count("error"), std::size_t(0));
    }

    void collectsAFileByteForByte()
    {
        QVERIFY(console_);
        const fs::path source = fs::path(root_.path().toStdString()) / "work" / "essay final.bin";
        fs::create_directories(source.parent_path());
        std::string content(300000, '\0');
        std::mt19937 rng(7);
        for (auto& c : content)
            c = static_cast<char>(rng());
        std::ofstream(source, std::ios::binary) << content;

        const fs::path collected = fs::path(root_.path().toStdString()) / "collected";
        worker().dispatcher().file_receiver().set_collection_dir(collected);
        const auto sent = worker().dispatcher().send_command(
            PC, "collect_files", Json{{"mode", "paths"}, {"paths", Json::array({source.string()})}});
        QCOMPARE(sent.sent, 1);
        QTRY_COMPARE_WITH_TIMEOUT(sink_->count("saved"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink_->count("file_error"), std::size_t(0));
        const Json file = sink_->of("saved")[0]["file"];
        QCOMPARE(file["kind"].get<std::string>(), std::string("collected_file"));
        QCOMPARE(fs::path(file["path"].get<std::string>()), collected / PC / "essay final.bin");
        QCOMPARE(read_file(file["path"].get<std::string>()), content);
        QTRY_VERIFY_WITH_TIMEOUT(sink_->reply_to(sent.id).has_value(), WAIT_MS);
        QCOMPARE((*sink_->reply_to(sent.id))["message"]["ok"].get<bool>(), true);

        // The agent keeps the acknowledgement as its latest receipt.
        Json receipt;
        QTRY_VERIFY_WITH_TIMEOUT((receipt = fetch_state().value("latest_file_receipt", Json())).value("id", "") ==
                                     file["id"].get<std::string>(),
                                 WAIT_MS);
        QCOMPARE(receipt["state"].get<std::string>(), std::string("saved"));
        QCOMPARE(receipt["message"].get<std::string>(), std::string("Saved and verified"));
        QCOMPARE(receipt["size"].get<int>(), 300000);
    }

    void lockCarriesTheMonitorIdentity()
    {
        QVERIFY(console_);
        const auto sent = worker().dispatcher().send_lock_screen(PC, std::string("Exam"), std::string("Eyes front"));
        QCOMPARE(sent.sent, 1);
        auto applied = [&]() -> std::optional<Json> {
            for (const auto& e : sink_->of("event")) {
                const Json& m = e["message"];
                if (m.value("event", "") == "command_applied" && m["data"].value("command_id", "") == sent.id)
                    return m["data"];
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(applied().has_value(), WAIT_MS);
        const Json data = *applied();
        QCOMPARE(data["command"].get<std::string>(), std::string("lock_screen"));
        QCOMPARE(data["ok"].get<bool>(), true);
        QCOMPARE(data["source_monitor"]["id"].get<std::string>(), std::string(MONITOR_ID));
        QCOMPARE(data["source_monitor"]["name"].get<std::string>(), std::string("E2E Console"));
        QVERIFY(!data["source_monitor"].contains("auth_token"));
        QTRY_VERIFY_WITH_TIMEOUT(sink_->reply_to(sent.id).has_value(), WAIT_MS);
        worker().dispatcher().send_unlock_screen(PC);
    }

    void floodOfSilentConnectionsLeavesGoodMonitorsServed()
    {
        QVERIFY(console_);
        // Connections that never say hello, far more than the agent lets wait.
        std::vector<platform::TcpSocketPtr> flood;
        for (int i = 0; i < 200; ++i)
            flood.push_back(platform::TcpSocket::connect("127.0.0.1", agent_->port(), 5000));

        // A monitor that arrives afterwards is admitted and answered.
        auto fresh = testing::Peer::connect(agent_->port());
        Json hello = protocol::hello("flood-console", std::nullopt, {"monitor"}, std::string(TOKEN));
        hello["monitor_id"] = "monitor-e2e0002";
        QVERIFY(fresh->send(hello));
        QVERIFY(fresh->send(protocol::command("get_status", PC, nullptr, std::string("cmd-after-flood"))));
        const auto reply = fresh->next_of_type("reply", WAIT_MS);
        QVERIFY(reply);
        QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-after-flood"));
        QCOMPARE(protocol::get_bool(*reply, "ok"), std::optional<bool>(true));

        // The console connected before the flood is still served.
        const auto sent = worker().dispatcher().send_get_status(PC);
        QCOMPARE(sent.sent, 1);
        QTRY_VERIFY_WITH_TIMEOUT(sink_->reply_to(sent.id).has_value(), WAIT_MS);
        for (auto& socket : flood)
            socket->close();
    }

    void killedAgentComesBackAfterRestart()
    {
        QVERIFY(console_);
        const int port = agent_->port();
        agent_->kill();
        QTRY_COMPARE_WITH_TIMEOUT(sink_->count("disconnected"), std::size_t(1), WAIT_MS);
        QVERIFY(agent_->start(port));
        QCOMPARE(agent_->port(), port);
        QTRY_COMPARE_WITH_TIMEOUT(sink_->count("identified"), std::size_t(2), WAIT_MS);
        QCOMPARE(worker().hub().retry_count(PC), 0);
        const auto sent = worker().dispatcher().send_get_status(PC);
        QCOMPARE(sent.sent, 1);
        QTRY_VERIFY_WITH_TIMEOUT(sink_->reply_to(sent.id).has_value(), WAIT_MS);
    }

    void removedAgentIsNotRetried()
    {
        QVERIFY(console_);
        const auto before = sink_->count("disconnected");
        worker().remove_device(PC);
        QTRY_COMPARE_WITH_TIMEOUT(sink_->count("disconnected"), before + 1, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(worker().hub().registry().all().empty(), WAIT_MS);
        QVERIFY(!worker().hub().endpoint(PC));
        QVERIFY(!worker().hub().retry_pending(PC));
        QCOMPARE(worker().reconnect_offline(), 0);
        QCOMPARE(worker().dispatcher().send_get_status(PC).sent, 0);
        QCOMPARE(sink_->count("identified"), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestListenMode)
#include "tst_listen_mode.moc"
