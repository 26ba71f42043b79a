#include <QtTest>

#include <filesystem>

#include "tests/support/signal_log.h"
#include "agent_peer.h"
#include "platform/crypto.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "server/core/tcp_server_thread.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {
constexpr int WAIT_MS = 10000;
const std::string TOKEN = "lab-shared-token";
} // namespace

// Collects the worker's signals on the test thread through queued connections.
class Sink : public test::SignalLog {
public:
    explicit Sink(TCPServerWorker* w)
    {
        record(w, &TCPServerWorker::started, "started");
        record(w, &TCPServerWorker::stopped, "stopped");
        record_text(w, &TCPServerWorker::error, "error");
        record(w, &TCPServerWorker::client_connected, "connected");
        record(w, &TCPServerWorker::client_identified, "identified");
        record(w, &TCPServerWorker::client_disconnected, "disconnected");
        record(w, &TCPServerWorker::message_received, "message");
        record(w, &TCPServerWorker::reply_received, "reply");
        record(w, &TCPServerWorker::status_received, "status");
        record(w, &TCPServerWorker::event_received, "event");
        record(w, &TCPServerWorker::heartbeat_received, "heartbeat");
        record(w, &TCPServerWorker::file_progress, "progress");
        record(w, &TCPServerWorker::file_saved, "saved");
        record(w, &TCPServerWorker::file_error, "file_error");
        record(w, &TCPServerWorker::command_sent, "sent");
    }
    std::string all_text() const
    {
        std::string out;
        for (const auto& [k, j] : entries)
            out += protocol::to_wire_text(j) + "\n";
        return out;
    }
};

class TestTcpServerWorker : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    static TCPServerWorkerOptions options_in(const fs::path& folder)
    {
        TCPServerWorkerOptions o;
        o.dispatcher.data_folder = folder;
        return o;
    }

private slots:
    void threadRunsTheServerAndForwardsEverything()
    {
        const fs::path data = fs::path(dir_.path().toStdString()) / "forward";
        TCPServerThread thread("127.0.0.1", 0, 0, TOKEN, "monitor-0a1b2c3d4e5f", "", options_in(data));
        TCPServerWorker* worker = thread.worker();
        Sink sink(worker);

        // Before the first start a command slot sends and emits nothing.
        worker->send_get_status("ALL");
        QCoreApplication::processEvents();
        QVERIFY(sink.entries.empty());
        QVERIFY(!worker->is_running());

        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        QVERIFY(worker->is_running());
        const Json info = sink.of("started")[0];
        const int port = info["port"].get<int>();
        const int discovery_port = info["discovery_port"].get<int>();
        QVERIFY(port > 0 && discovery_port > 0);
        QCOMPARE(info, (Json{{"host", "127.0.0.1"},
                             {"port", port},
                             {"discovery_port", discovery_port},
                             {"auth_enabled", true},
                             {"monitor_id", "monitor-0a1b2c3d4e5f"},
                             {"monitor_name", "Tarnwick Monitor TCP"}}));

        // The responder beside the server announces it.
        auto asker = platform::UdpSocket::bind("127.0.0.1", 0);
        asker->send_to("TARNWICK_TCP_DISCOVER", "127.0.0.1", discovery_port);
        auto answer = asker->receive(4096, WAIT_MS);
        asker->close();
        QVERIFY(answer);
        QCOMPARE(answer->data, R"({"type": "TARNWICK_TCP_SERVER", "server_id": "monitor-0a1b2c3d4e5f", )"
                               R"("server_name": "Tarnwick Monitor TCP", "host": "127.0.0.1", "port": )" +
                                   std::to_string(port) + "}");

        auto peer = std::make_unique<AgentPeer>(port);
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("connected"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.of("connected")[0]["pc_name"], Json(""));
        Json hello = protocol::hello("LAB-01", std::string("1.4.0"), {"usb"});
        hello["auth_token"] = TOKEN;
        peer->send(hello);
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);
        const Json client = sink.of("identified")[0];
        QCOMPARE(client["pc_name"], Json("LAB-01"));
        QCOMPARE(client["version"], Json("1.4.0"));
        QCOMPARE(client["authenticated"], Json(true));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("message"), std::size_t(1), WAIT_MS);
        Json shown_hello = hello;
        shown_hello.erase("auth_token");
        QCOMPARE(sink.of("message")[0]["message"], shown_hello);

        QVERIFY(QMetaObject::invokeMethod(worker, "send_get_status", Qt::QueuedConnection, Q_ARG(QString, "LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("sent"), std::size_t(1), WAIT_MS);
        const Json sent = sink.of("sent")[0];
        QCOMPARE(sent["target"], Json("LAB-01"));
        QCOMPARE(sent["command"], Json("get_status"));
        QCOMPARE(sent["sent"], Json(1));
        auto command = peer->next();
        QVERIFY(command);
        QCOMPARE((*command)["id"], sent["id"]);
        QCOMPARE((*command)["source_monitor"], (Json{{"id", "monitor-0a1b2c3d4e5f"},
                                                     {"name", "Tarnwick Monitor TCP"},
                                                     {"host", "127.0.0.1"},
                                                     {"port", port}}));

        // What the agent sends reaches its signal.
        const std::string content = "collected bytes";
        peer->send(protocol::reply((*command)["id"].get<std::string>(), "LAB-01", true, "Command applied"));
        peer->send(protocol::status("LAB-01", Json{{"pc_name", "LAB-01"}}));
        peer->send(protocol::event("LAB-01", "usb_inserted", Json{{"drive", "E:"}}));
        peer->send(protocol::heartbeat("LAB-01", Json{{"idle_seconds", 4}}));
        Json start = protocol::file_start("LAB-01", "file-1", "collected_file", "notes.txt", content.size());
        start["sha256"] = platform::sha256_hex(content);
        peer->send(start);
        peer->send(protocol::file_chunk("LAB-01", "file-1", 0, platform::base64_encode(content)));
        peer->send(protocol::file_end("LAB-01", "file-1", 1));
        peer->send(protocol::file_error("LAB-01", "file-2", "Access is denied"));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("file_error"), std::size_t(1), WAIT_MS);
        const Json reply = sink.of("reply").at(0);
        QCOMPARE(reply["client"]["pc_name"], Json("LAB-01"));
        QCOMPARE(reply["pending"]["reply_count"], Json(1));
        QCOMPARE(reply["pending"]["command"], Json("get_status"));
        QCOMPARE(sink.of("status").at(0)["message"]["state"], (Json{{"pc_name", "LAB-01"}}));
        QCOMPARE(sink.of("event").at(0)["message"]["event"], Json("usb_inserted"));
        QCOMPARE(sink.of("heartbeat").at(0)["message"]["state"], (Json{{"idle_seconds", 4}}));
        const Json saved = sink.of("saved").at(0);
        QCOMPARE(saved["client"]["pc_name"], Json("LAB-01"));
        QVERIFY(fs::exists(saved["file"]["path"].get<std::string>()));
        QCOMPARE(sink.of("progress").back()["state"], Json("saved"));
        QCOMPARE(sink.of("file_error")[0]["message"]["message"], Json("Access is denied"));
        // Every message passed on was shown first.
        QCOMPARE(sink.count("message"), std::size_t(9));
        std::optional<Json> ack;
        while (!ack || protocol::string_or(*ack, "type") != "file_ack")
            QVERIFY((ack = peer->next()));
        QCOMPARE((*ack)["ok"], Json(true));

        // Lock screen: only the texts given, the password flag always.
        QVERIFY(QMetaObject::invokeMethod(worker, "send_lock_screen", Qt::QueuedConnection, Q_ARG(QString, "ALL"),
                                          Q_ARG(QString, "Exam"), Q_ARG(QString, ""), Q_ARG(QString, ""),
                                          Q_ARG(bool, false)));
        auto lock = peer->next();
        QVERIFY(lock);
        QCOMPARE((*lock)["command"], Json("lock_screen"));
        QCOMPARE((*lock)["params"], (Json{{"title", "Exam"}, {"password_required", false}}));

        // A transfer open at the loss fails before the connection is reported gone.
        Json open = protocol::file_start("LAB-01", "file-3", "collected_file", "big.bin", 1000);
        peer->send(open);
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("message"), std::size_t(10), WAIT_MS);
        peer.reset();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("disconnected"), std::size_t(1), WAIT_MS);
        const auto kinds = sink.kinds();
        const auto gone = std::find(kinds.begin(), kinds.end(), "disconnected") - kinds.begin();
        QCOMPARE(sink.entries[gone - 1].first, std::string("progress"));
        QCOMPARE(sink.entries[gone - 1].second["state"], Json("failed"));
        QCOMPARE(sink.entries[gone - 1].second["error"], Json("Connection lost"));
        QCOMPARE(sink.of("disconnected")[0]["pc_name"], Json("LAB-01"));

        QVERIFY(thread.stop());
        QTRY_VERIFY_WITH_TIMEOUT(sink.count("stopped") >= 1, WAIT_MS);
        QVERIFY(!worker->is_running());
        // After a stop a command slot still reports, with nothing sent.
        worker->send_check_update("ALL");
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("sent"), std::size_t(3), WAIT_MS);
        QCOMPARE(sink.of("sent")[2]["sent"], Json(0));
        QCOMPARE(sink.of("sent")[2]["command"], Json("check_update"));
        QVERIFY2(sink.all_text().find(TOKEN) == std::string::npos, sink.all_text().c_str());
    }

    void handshakeSignals_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<tarnwick::Json>("first");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no-token-hello-with-any-token")
            << "" << presenting_token(protocol::hello("LAB-01"), "anything") << false;
        QTest::newRow("no-token-status-before-hello")
            << "" << protocol::status("LAB-01", Json{{"pc_name", "LAB-01"}}) << false;
        QTest::newRow("token-hello-with-the-token")
            << QString::fromStdString(TOKEN) << presenting_token(protocol::hello("LAB-01"), TOKEN) << true;
        QTest::newRow("token-hello-without-token")
            << QString::fromStdString(TOKEN) << protocol::hello("LAB-01") << false;
        QTest::newRow("token-heartbeat-before-hello")
            << QString::fromStdString(TOKEN) << protocol::heartbeat("LAB-01") << false;
    }

    void handshakeSignals()
    {
        QFETCH(QString, token);
        QFETCH(tarnwick::Json, first);
        QFETCH(bool, admitted);
        TCPServerThread thread("127.0.0.1", 0, 0, token.toStdString(), "", "Lab Console",
                               options_in(fs::path(dir_.path().toStdString()) / "handshake"));
        Sink sink(thread.worker());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.of("started")[0]["monitor_name"], Json("Lab Console"));
        // A console without a token says so when it starts.
        QCOMPARE(sink.count("error"), std::size_t(token.isEmpty() ? 1 : 0));
        AgentPeer peer(sink.of("started")[0]["port"].get<int>());
        peer.send(first);
        if (admitted) {
            QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);
            QCOMPARE(sink.of("identified")[0]["pc_name"], Json("LAB-01"));
            QCOMPARE(sink.of("identified")[0]["authenticated"], Json(true));
            QCOMPARE(sink.count("disconnected"), std::size_t(0));
        } else {
            QVERIFY(peer.next());
            QVERIFY(peer.wait_closed());
            QTRY_COMPARE_WITH_TIMEOUT(sink.count("disconnected"), std::size_t(1), WAIT_MS);
            QCOMPARE(sink.count("connected"), std::size_t(1));
            QCOMPARE(sink.count("identified"), std::size_t(0));
            QCOMPARE(sink.count("message"), std::size_t(0));
        }
        QVERIFY(thread.stop());
    }

    void busyPortEmitsErrorAndStopped()
    {
        auto taken = platform::TcpListener::listen("127.0.0.1", 0);
        TCPServerThread thread("127.0.0.1", taken->port(), 0, TOKEN, "", "",
                               options_in(fs::path(dir_.path().toStdString()) / "busy"));
        Sink sink(thread.worker());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("stopped"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.kinds(), (std::vector<std::string>{"error", "stopped"}));
        QVERIFY(!sink.of("error")[0].get<std::string>().empty());
        QVERIFY(!thread.worker()->is_running());
        QVERIFY(thread.stop());
        taken->close();
    }
};

QTEST_GUILESS_MAIN(TestTcpServerWorker)
#include "tst_tcp_server_worker.moc"
