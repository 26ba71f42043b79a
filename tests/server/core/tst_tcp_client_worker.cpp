#include <QtTest>

#include <chrono>
#include <thread>

#include "tests/support/signal_log.h"
#include "hub_test_support.h"
#include "loopback_agent.h"
#include "platform/crypto.h"
#include "protocol/framing.h"
#include "protocol/handshake.h"
#include "protocol/messages.h"
#include "server/core/tcp_client_thread.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {
constexpr int WAIT_MS = 10000;

// Waits for `done` without turning the event loop, so that nothing reaches the test thread's
// receivers meanwhile; false when it did not come.
template <class Done> bool wait_without_events(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An agent that accepts the console, then sends what it is given and never reads again.
class DeafAgent {
public:
    DeafAgent() : listener_(platform::TcpListener::listen("127.0.0.1", 0)) {}
    ~DeafAgent()
    {
        if (writer_.joinable())
            writer_.join();
        if (socket_)
            socket_->close();
        listener_->close();
    }
    int port() const { return listener_->port(); }
    // Accepts the console's connection and writes `bytes` to it from a thread of its own.
    void accept_and_send(std::string bytes)
    {
        socket_ = listener_->accept(WAIT_MS);
        QVERIFY(socket_);
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            try {
                socket_->write_all(bytes);
            } catch (const std::exception&) {
            }
        });
    }

private:
    platform::TcpListenerPtr listener_;
    platform::TcpSocketPtr socket_;
    std::thread writer_;
};

// The number the flooding agent gave a status (in its state) or an event (in its data).
int sequence_of(const Json& payload)
{
    const Json& message = payload["message"];
    const Json& body = message.contains("state") ? message["state"] : message["data"];
    return body.value("seq", -1);
}

} // namespace

// Collects the worker's signals on the test thread through queued connections.
class Sink : public test::SignalLog {
public:
    explicit Sink(TCPClientWorker* w)
    {
        record(w, &TCPClientWorker::started, "started");
        record(w, &TCPClientWorker::stopped, "stopped");
        record_text(w, &TCPClientWorker::error, "error");
        record(w, &TCPClientWorker::client_identified, "identified");
        record(w, &TCPClientWorker::client_disconnected, "disconnected");
        record(w, &TCPClientWorker::reply_received, "reply");
        record(w, &TCPClientWorker::status_received, "status");
        record(w, &TCPClientWorker::event_received, "event");
        record(w, &TCPClientWorker::file_progress, "progress");
        record(w, &TCPClientWorker::file_saved, "saved");
        record(w, &TCPClientWorker::file_error, "file_error");
        record(w, &TCPClientWorker::heartbeat_received, "heartbeat");
    }
};

class TestTcpClientWorker : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void threadRunsTheHubAndForwardsEverything()
    {
        // The agent answers a command with a reply, then sends a status, an event, a heartbeat, a
        // hello, an error and a small collected file.
        const std::string content = "collected bytes";
        LoopbackAgent agent([&](LoopbackAgent::Connection& c, const Json& m) {
            if (m.value("type", "") != "command")
                return;
            c.send(protocol::reply(m["id"].get<std::string>(), "LAB-01", true, "Command applied",
                                   Json{{"pc_name", "LAB-01"}}));
            c.send(protocol::status("LAB-01", Json{{"pc_name", "LAB-01"}}));
            c.send(protocol::event("LAB-01", "usb_inserted", Json{{"drive", "E:"}}));
            c.send(protocol::heartbeat("LAB-01"));
            c.send(protocol::hello("LAB-01"));
            c.send(protocol::error("Authentication failed", std::string("AUTH_FAILED")));
            Json start = protocol::file_start("LAB-01", "file-9", "collected_file", "notes.txt", content.size());
            start["sha256"] = platform::sha256_hex(content);
            c.send(start);
            c.send(protocol::file_chunk("LAB-01", "file-9", 0, platform::base64_encode(content)));
            c.send(protocol::file_end("LAB-01", "file-9", 1));
            c.send(protocol::file_error("LAB-01", "file-10", "Access is denied"));
        });
        DispatcherOptions d;
        d.data_folder = fs::path(dir_.path().toStdString()) / "forward";
        TCPClientThread thread("tok", "monitor-77", "", {}, d);
        Sink sink(thread.worker());
        QVERIFY(!thread.worker()->is_running());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.of("started")[0], (Json{{"mode", "outbound"}}));
        QVERIFY(thread.worker()->is_running());

        thread.worker()->add_device(device("LAB-01", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);
        const Json client = sink.of("identified")[0];
        QCOMPARE(client["pc_name"].get<std::string>(), std::string("LAB-01"));
        QCOMPARE(client["authenticated"].get<bool>(), true);
        QVERIFY(client["connected_at"].get<std::string>().find("+00:00") != std::string::npos);
        // The hub reports the agent once its hello is written; the agent may still be reading it.
        QTRY_VERIFY_WITH_TIMEOUT(!agent.received_of_type("hello").empty(), WAIT_MS);
        QCOMPARE(agent.received_of_type("hello").at(0)["pc_name"].get<std::string>(),
                 std::string("Tarnwick Monitor TCP"));

        auto sent = thread.worker()->dispatcher().send_get_status("LAB-01");
        QCOMPARE(sent.sent, 1);
        // An empty name stays empty on commands.
        QTRY_COMPARE_WITH_TIMEOUT(agent.received_of_type("command").size(), std::size_t(1), WAIT_MS);
        QCOMPARE(agent.received_of_type("command")[0]["source_monitor"],
                 (Json{{"id", "monitor-77"}, {"name", ""}, {"host", ""}, {"port", nullptr}}));

        QTRY_COMPARE_WITH_TIMEOUT(sink.count("file_error"), std::size_t(1), WAIT_MS);
        const Json reply = sink.of("reply").at(0);
        QCOMPARE(reply["message"]["id"].get<std::string>(), sent.id);
        QCOMPARE(reply["pending"]["reply_count"].get<int>(), 1);
        QCOMPARE(reply["pending"]["command"].get<std::string>(), std::string("get_status"));
        QCOMPARE(reply["client"]["pc_name"].get<std::string>(), std::string("LAB-01"));
        QCOMPARE(thread.worker()->dispatcher().pending_count(), std::size_t(0));
        QCOMPARE(sink.count("status"), std::size_t(1));
        QCOMPARE(sink.of("event").at(0)["message"]["event"].get<std::string>(), std::string("usb_inserted"));
        QCOMPARE(sink.count("heartbeat"), std::size_t(1));

        const Json saved = sink.of("saved").at(0);
        QCOMPARE(saved["client"]["pc_name"].get<std::string>(), std::string("LAB-01"));
        QCOMPARE(saved["file"]["filename"].get<std::string>(), std::string("notes.txt"));
        QVERIFY(fs::exists(saved["file"]["path"].get<std::string>()));
        QCOMPARE(sink.of("progress").back()["state"].get<std::string>(), std::string("saved"));
        // The agent's own file error is passed on unchanged.
        const auto errors = sink.of("file_error");
        QCOMPARE(errors[0]["message"]["message"].get<std::string>(), std::string("Access is denied"));
        QTRY_COMPARE_WITH_TIMEOUT(agent.received_of_type("file_ack").size(), std::size_t(1), WAIT_MS);
        QCOMPARE(agent.received_of_type("file_ack")[0]["ok"].get<bool>(), true);
        // Hellos and the agent's error messages go nowhere.
        QCOMPARE(sink.count("error"), std::size_t(0));

        agent.close_all();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("disconnected"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.of("disconnected")[0]["connection_id"], client["connection_id"]);

        QVERIFY(thread.stop());
        QVERIFY(!thread.worker()->is_running());
        // Stopped by the direct call and again by the thread's end.
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("stopped"), std::size_t(2), WAIT_MS);
    }

    void connectionFailuresBecomeErrorSignals()
    {
        const int port = closed_port();
        FakeTimers timers;
        HubOptions o;
        o.start_timer = timers.starter();
        TCPClientThread thread("", "m", "Room", o);
        Sink sink(thread.worker());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        thread.worker()->add_device(device("OFF", port));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("error"), std::size_t(1), WAIT_MS);
        QVERIFY(QString::fromStdString(sink.of("error")[0].get<std::string>())
                    .startsWith(QString("OFF (127.0.0.1:%1): ").arg(port)));
        QCOMPARE(thread.worker()->reconnect_offline(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("error"), std::size_t(2), WAIT_MS);
        thread.worker()->remove_device("OFF");
        QVERIFY(!thread.worker()->hub().endpoint("OFF"));
        QVERIFY(thread.stop());
    }

    void unreadableFileNumbersEndTheConnection_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("size")
            << R"({"type":"file_start","id":"f","pc_name":"P","kind":"collected_file","filename":"a","size":"big"})"
            << "BAD: size must be a whole number";
        QTest::newRow("index") << R"({"type":"file_chunk","id":"f","pc_name":"P","index":1.5,"data":"QUJD"})"
                               << "BAD: index must be a whole number";
    }
    void unreadableFileNumbersEndTheConnection()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        LoopbackAgent agent;
        FakeTimers timers;
        HubOptions o;
        o.start_timer = timers.starter();
        DispatcherOptions d;
        d.data_folder = fs::path(dir_.path().toStdString()) / "numbers";
        TCPClientThread thread("", "m", "Room", o, d);
        Sink sink(thread.worker());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        thread.worker()->add_device(device("BAD", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!agent.received_of_type("hello").empty(), WAIT_MS);
        agent.send_raw_to_all(protocol::encode_message(protocol::file_start("P", "f", "collected_file", "a.txt", 3)) +
                              line.toStdString() + "\n");
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("disconnected"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.count("error"), std::size_t(1));
        QCOMPARE(QString::fromStdString(sink.of("error")[0].get<std::string>()), error);
        QTRY_COMPARE_WITH_TIMEOUT(timers.count(), std::size_t(1), WAIT_MS);
        QVERIFY(thread.stop());
    }

    // The agent sends thousands of file_end, so the console owes it as many file_acks, and reads
    // none of them. Commands from this thread (the window's) never wait for it: the agent is
    // dropped and reported once its queue passes the bound, and the other agent gets every command.
    void windowThreadNeverWaitsForAnAgentThatStopsReading()
    {
        DeafAgent deaf;
        LoopbackAgent good;
        FakeTimers timers;
        HubOptions o;
        o.start_timer = timers.starter();
        o.send_timeout_ms = 60000; // far beyond the test: only the bound may cut the agent off
        o.max_queued_bytes = 256u << 10;
        DispatcherOptions d;
        d.data_folder = fs::path(dir_.path().toStdString()) / "acks";
        TCPClientThread thread("", "m", "Room", o, d);
        Sink sink(thread.worker());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        thread.worker()->add_device(device("GOOD", good.port()));
        thread.worker()->add_device(device("DEAF", deaf.port()));
        // Each acknowledgement repeats the transfer's long id: far more than the system buffers hold.
        std::string file_ends;
        for (int i = 0; i < 12000; ++i)
            file_ends += protocol::encode_message(
                protocol::file_end("DEAF", "f-" + std::to_string(i) + std::string(2000, 'x'), 1));
        deaf.accept_and_send(std::move(file_ends));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(2), WAIT_MS);

        // What the window's thread does, in order: a command ("S") every millisecond, and the
        // ticks ("T") of a 10 ms timer.
        std::string order;
        std::string last_id;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { order += 'T'; });
        tick.start(10);
        QTimer sender;
        const auto deaf_dropped = [&] {
            for (const auto& c : sink.of("disconnected"))
                if (c.value("pc_name", "") == "DEAF")
                    return true;
            return false;
        };
        connect(&sender, &QTimer::timeout, this, [&] {
            last_id = thread.worker()->send_command("ALL", "get_status").id;
            order += 'S';
            if (deaf_dropped() && order.size() > 100)
                sender.stop();
        });
        sender.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(!sender.isActive(), WAIT_MS);
        tick.stop();

        // The ticks went on between the commands.
        const auto first = order.find('S');
        QVERIFY(order.find('T', first) < order.rfind('S'));
        bool reported = false;
        for (const auto& e : sink.of("error"))
            reported = reported || (e.get<std::string>().rfind("DEAF: send failed: ", 0) == 0 &&
                                    e.get<std::string>().find("not reading") != std::string::npos);
        QVERIFY(reported);
        QTRY_VERIFY_WITH_TIMEOUT(!good.received_of_type("command").empty() &&
                                     good.received_of_type("command").back()["id"] == last_id,
                                 WAIT_MS);
        QVERIFY(thread.worker()->hub().registry().get_by_pc_name("GOOD"));
        QVERIFY(thread.stop());
    }

    // While the window's thread is busy the agent floods it; the thread then receives the
    // connection's traffic in bounded form.
    void floodReachesTheWindowBounded_data()
    {
        QTest::addColumn<QString>("flood");
        QTest::newRow("newest-status-replaces-older-ones") << "status";
        QTest::newRow("events-past-the-bound-dropped-with-one-notice") << "event";
        QTest::newRow("unawaited-replies-past-the-bound-dropped") << "reply";
        QTest::newRow("awaited-reply-past-the-bound-closes-the-connection") << "awaited";
    }
    void floodReachesTheWindowBounded()
    {
        QFETCH(QString, flood);
        constexpr int BOUND = 100;
        constexpr int SENT = 1000;
        const std::string kind = flood.toStdString();
        LoopbackAgent agent([&](LoopbackAgent::Connection& c, const Json& m) {
            if (m.value("type", "") != "command")
                return;
            std::string bytes;
            for (int i = 1; i <= SENT; ++i) {
                const Json data{{"seq", i}};
                if (kind == "status")
                    bytes += protocol::encode_message(protocol::status("LAB-01", data));
                else if (kind == "reply")
                    bytes += protocol::encode_message(
                        protocol::reply("r-" + std::to_string(i), "LAB-01", true, "ok", Json::object()));
                else
                    bytes += protocol::encode_message(protocol::event("LAB-01", "usb_inserted", data));
            }
            if (kind == "awaited") {
                // The reply that an operation counts comes behind the flood.
                bytes += protocol::encode_message(
                    protocol::reply(m["id"].get<std::string>(), "LAB-01", true, "Command applied"));
                c.send_raw(bytes);
                return;
            }
            c.send_raw(bytes);
            c.socket->shutdown();
        });
        FakeTimers timers;
        HubOptions o;
        o.start_timer = timers.starter();
        o.inbound.max_items_per_connection = BOUND;
        DispatcherOptions d;
        d.data_folder = fs::path(dir_.path().toStdString()) / "flood";
        TCPClientThread thread("", "m", "Room", o, d);
        Sink sink(thread.worker());
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        thread.worker()->add_device(device("LAB-01", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);

        // From here the test thread is busy until the agent's connection has ended.
        const CommandSendResult command = thread.worker()->send_command("LAB-01", "get_status");
        QCOMPARE(command.sent, 1);
        QVERIFY(wait_without_events([&] { return thread.worker()->hub().registry().all().empty(); }));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("disconnected"), std::size_t(1), WAIT_MS);
        QCOMPARE(sink.kinds().back(), std::string("disconnected"));
        const auto errors = sink.of("error");

        if (kind == "status") {
            const auto statuses = sink.of("status");
            QCOMPARE(statuses.size(), std::size_t(1));
            QCOMPARE(sequence_of(statuses.front()), SENT);
            QVERIFY(errors.empty());
        } else if (kind == "event" || kind == "reply") {
            const auto taken = sink.of(kind);
            QCOMPARE(taken.size(), std::size_t(BOUND));
            for (int i = 0; i < BOUND; ++i) {
                if (kind == "event")
                    QCOMPARE(sequence_of(taken[i]), i + 1);
                else
                    QCOMPARE(taken[i]["message"]["id"].get<std::string>(), "r-" + std::to_string(i + 1));
            }
            // One line for the burst, once the window has caught up, before the disconnection.
            QCOMPARE(errors.size(), std::size_t(1));
            const std::string what = kind == "event" ? " events" : " replies";
            QCOMPARE(errors[0].get<std::string>(), "LAB-01: " + std::to_string(SENT - BOUND) + what +
                                                       " dropped: they came faster than the window could take them");
            const auto kinds = sink.kinds();
            QCOMPARE(kinds[kinds.size() - 2], std::string("error"));
        } else {
            // Nothing an operation waits for is lost: the reply arrives, the connection is closed.
            const auto replies = sink.of("reply");
            QCOMPARE(replies.size(), std::size_t(1));
            QCOMPARE(replies[0]["message"]["id"].get<std::string>(), command.id);
            QCOMPARE(replies[0]["pending"]["command"].get<std::string>(), std::string("get_status"));
            QCOMPARE(sink.of("event").size(), std::size_t(BOUND));
            bool closed = false;
            for (const auto& e : errors)
                closed = closed || e.get<std::string>().rfind("LAB-01: closed: ", 0) == 0;
            QVERIFY(closed);
        }
        QVERIFY(thread.stop());
    }

    void destroyingARunningThreadStopsIt()
    {
        LoopbackAgent agent;
        auto thread = std::make_unique<TCPClientThread>();
        Sink sink(thread->worker());
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("started"), std::size_t(1), WAIT_MS);
        thread->worker()->add_device(device("A", agent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(sink.count("identified"), std::size_t(1), WAIT_MS);
        thread.reset();
        QTRY_COMPARE_WITH_TIMEOUT(agent.open_connections(), 0, WAIT_MS);
    }
};

QTEST_GUILESS_MAIN(TestTcpClientWorker)
#include "tst_tcp_client_worker.moc"
