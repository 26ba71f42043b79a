#include <QtTest>

#include "platform/crypto.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/messages.h"
#include "server/core/server_command_dispatcher.h"
#include "tests/support/manual_clock.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

namespace {

// Records what the dispatcher writes; `during_write` runs inside send_command, as a reader thread
// would when a reply beats the write's return.
struct FakeTransport : CommandTransport {
    int connections = 1;
    bool addressable = true;
    std::vector<Json> commands;
    std::vector<std::pair<ClientRecordPtr, Json>> direct;
    std::function<void(const Json&)> during_write;

    int send_command(const Json& message) override
    {
        protocol::encode_message(message); // framing refuses what is too large
        commands.push_back(message);
        if (during_write)
            during_write(message);
        return connections;
    }
    bool send_to_connection(const ClientRecordPtr& record, const Json& message) override
    {
        direct.emplace_back(record, message);
        return true;
    }
    bool can_send_to_connection() const override { return addressable; }
};

ClientRecordPtr agent(const std::string& id, const std::string& pc)
{
    auto r = std::make_shared<ClientRecord>(id, nullptr, "127.0.0.1", 9001, std::chrono::system_clock::now());
    r->set_identity(pc, "", {}, true);
    return r;
}

Json reply_to(const std::string& id, const std::string& pc)
{
    return protocol::reply(id, pc, true, "Command applied");
}

struct Captured {
    std::vector<std::tuple<std::string, Json, std::optional<Json>>> replies;
    std::vector<std::string> unhandled, status, events, heartbeats, hellos;
    std::vector<Json> progress, saved, errors;

    void attach(ServerCommandDispatcher& d)
    {
        d.on_reply = [this](const ClientRecordPtr& r, const Json& m, const std::optional<Json>& p) {
            replies.emplace_back(r->pc_name(), m, p);
        };
        d.on_unhandled = [this](const ClientRecordPtr&, const Json& m) { unhandled.push_back(m.value("type", "")); };
        d.on_status = [this](const ClientRecordPtr&, const Json& m) { status.push_back(m.value("type", "")); };
        d.on_event = [this](const ClientRecordPtr&, const Json& m) { events.push_back(m.value("event", "")); };
        d.on_heartbeat = [this](const ClientRecordPtr&, const Json& m) { heartbeats.push_back(m.value("type", "")); };
        d.on_hello = [this](const ClientRecordPtr&, const Json& m) { hellos.push_back(m.value("type", "")); };
        d.on_file_progress = [this](const Json& p) { progress.push_back(p); };
        d.on_file_saved = [this](const ClientRecordPtr&, const Json& s) { saved.push_back(s); };
        d.on_file_error = [this](const ClientRecordPtr&, const Json& e) { errors.push_back(e); };
    }
};

} // namespace

class TestServerCommandDispatcher : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    DispatcherOptions options(const std::string& sub)
    {
        DispatcherOptions o;
        o.data_folder = fs::path(dir_.path().toStdString()) / sub;
        return o;
    }

private slots:
    void commandCarriesIdentityAndParams()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, MonitorIdentity{"monitor-abc", "Room 4", "", std::nullopt}, options("a"));
        auto result = d.send_command("LAB-01", "set_tarnwick", Json{{"enabled", true}});
        QCOMPARE(result.sent, 1);
        QCOMPARE(t.commands.size(), std::size_t(1));
        const Json& m = t.commands[0];
        QCOMPARE(m["id"].get<std::string>(), result.id);
        QVERIFY(result.id.rfind("cmd-", 0) == 0);
        QCOMPARE(m["target"].get<std::string>(), std::string("LAB-01"));
        QCOMPARE(m["command"].get<std::string>(), std::string("set_tarnwick"));
        QCOMPARE(m["params"], (Json{{"enabled", true}}));
        QCOMPARE(m["source_monitor"],
                 (Json{{"id", "monitor-abc"}, {"name", "Room 4"}, {"host", ""}, {"port", nullptr}}));
        QVERIFY(!m.contains("auth_token"));
        // One connection, no reply yet: still pending with sent_to 1.
        QCOMPARE((*d.pending_entry(result.id))["sent_to"].get<int>(), 1);

        ServerCommandDispatcher server(t, MonitorIdentity{"m", "n", "0.0.0.0", 9001}, options("b"));
        QCOMPARE(server.public_monitor_identity()["port"].get<int>(), 9001);
        ServerCommandDispatcher bare(t, {}, options("c"));
        QCOMPARE(bare.public_monitor_identity(), (Json{{"id", ""}, {"name", ""}, {"host", ""}, {"port", nullptr}}));
    }

    void shorthands_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("command");
        const char* names[] = {"get_status", "get_config",      "unlock_screen", "start",
                               "stop",       "take_screenshot", "check_update",  "install_update"};
        for (int i = 0; i < 8; ++i)
            QTest::newRow(names[i]) << i << names[i];
    }
    void shorthands()
    {
        QFETCH(int, which);
        QFETCH(QString, command);
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("short"));
        using Fn = CommandSendResult (ServerCommandDispatcher::*)(const Json&);
        const Fn fns[] = {&ServerCommandDispatcher::send_get_status,    &ServerCommandDispatcher::send_get_config,
                          &ServerCommandDispatcher::send_unlock_screen, &ServerCommandDispatcher::send_start_all,
                          &ServerCommandDispatcher::send_stop_all,      &ServerCommandDispatcher::send_take_screenshot,
                          &ServerCommandDispatcher::send_check_update,  &ServerCommandDispatcher::send_install_update};
        (d.*fns[which])("ALL");
        QCOMPARE(QString::fromStdString(t.commands.at(0)["command"].get<std::string>()), command);
        QCOMPARE(t.commands.at(0)["params"], Json::object());
    }

    void lockScreenCarriesOnlyGivenArguments()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("lock"));
        d.send_lock_screen("PC", std::string("Exam"), std::nullopt, std::nullopt, true, std::nullopt, 30);
        QCOMPARE(t.commands.at(0)["params"], (Json{{"title", "Exam"}, {"password_required", true}, {"countdown", 30}}));
        d.send_lock_screen("PC");
        QCOMPARE(t.commands.at(1)["params"], Json::object());
    }

    void noConnectionLeavesNothingPending()
    {
        FakeTransport t;
        t.connections = 0;
        ServerCommandDispatcher d(t, {}, options("none"));
        auto result = d.send_command("ALL", "get_status");
        QCOMPARE(result.sent, 0);
        QVERIFY(!result.id.empty());
        QCOMPARE(d.pending_count(), std::size_t(0));
    }

    void oversizedCommandReachesCallerAndLeavesNothingPending()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("big"));
        QVERIFY_THROWS_EXCEPTION(protocol::MessageTooLargeError,
                                 d.send_command("PC", "show_status", Json{{"message", std::string(1100000, 'x')}}));
        QCOMPARE(d.pending_count(), std::size_t(0));
    }

    void replyDuringWriteIsCounted_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("pendingAfter");
        QTest::newRow("one-connection-settles") << 1 << false;
        QTest::newRow("two-connections-waits") << 2 << true;
    }
    void replyDuringWriteIsCounted()
    {
        QFETCH(int, connections);
        QFETCH(bool, pendingAfter);
        FakeTransport t;
        t.connections = connections;
        ServerCommandDispatcher d(t, {}, options("fast"));
        Captured c;
        c.attach(d);
        auto pc = agent("c1", "PC1");
        t.during_write = [&](const Json& m) { d.handle_message(pc, reply_to(m["id"].get<std::string>(), "PC1")); };
        auto result = d.send_command("ALL", "get_status");
        QCOMPARE(c.replies.size(), std::size_t(1));
        const auto& entry = std::get<2>(c.replies[0]);
        QVERIFY(entry);
        QCOMPARE((*entry)["reply_count"].get<int>(), 1);
        QVERIFY((*entry)["sent_to"].is_null());
        QCOMPARE(d.pending_entry(result.id).has_value(), pendingAfter);
    }

    void broadcastStaysPendingUntilEveryReply()
    {
        FakeTransport t;
        t.connections = 2;
        ServerCommandDispatcher d(t, {}, options("all"));
        Captured c;
        c.attach(d);
        auto result = d.send_command("ALL", "lock_screen");
        d.handle_message(agent("c1", "PC1"), reply_to(result.id, "PC1"));
        QCOMPARE((*std::get<2>(c.replies[0]))["reply_count"].get<int>(), 1);
        QCOMPARE((*std::get<2>(c.replies[0]))["sent_to"].get<int>(), 2);
        QVERIFY(d.pending_entry(result.id));
        d.handle_message(agent("c2", "PC2"), reply_to(result.id, "PC2"));
        QCOMPARE((*std::get<2>(c.replies[1]))["reply_count"].get<int>(), 2);
        QVERIFY(!d.pending_entry(result.id));

        // A reply nobody waits for still goes on, with no entry.
        d.handle_message(agent("c1", "PC1"), reply_to("cmd-unknown", "PC1"));
        QCOMPARE(c.replies.size(), std::size_t(3));
        QVERIFY(!std::get<2>(c.replies[2]));
    }

    void pendingTableIsBounded()
    {
        FakeTransport t;
        auto clock = std::make_shared<test::ManualClock>();
        DispatcherOptions o = options("bound");
        o.max_pending = 3;
        o.max_pending_age = std::chrono::seconds(60);
        o.clock = clock;
        ServerCommandDispatcher d(t, {}, o);
        std::vector<std::string> ids;
        for (int i = 0; i < 4; ++i)
            ids.push_back(d.send_command("PC", "get_status").id);
        QCOMPARE(d.pending_count(), std::size_t(3));
        QVERIFY(!d.pending_entry(ids[0])); // oldest dropped first
        QVERIFY(d.pending_entry(ids[3]));

        clock->advance(61);
        const auto fresh = d.send_command("PC", "get_status").id;
        QCOMPARE(d.pending_count(), std::size_t(1));
        QVERIFY(d.pending_entry(fresh));
    }

    void routesEveryType_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("hook");
        QTest::newRow("hello") << R"({"type":"hello","id":"h","pc_name":"PC"})"
                               << "hello";
        QTest::newRow("heartbeat") << R"({"type":"heartbeat","id":"h","pc_name":"PC"})"
                                   << "heartbeat";
        QTest::newRow("status") << R"({"type":"status","id":"s","pc_name":"PC","state":{}})"
                                << "status";
        QTest::newRow("event") << R"({"type":"event","id":"e","pc_name":"PC","event":"usb_inserted"})"
                               << "event";
        QTest::newRow("auth-error") << R"({"type":"error","id":"e","ok":false,"message":"Authentication failed"})"
                                    << "unhandled";
        QTest::newRow("command") << R"({"type":"command","id":"c","command":"x"})"
                                 << "unhandled";
        QTest::newRow("file-ack") << R"({"type":"file_ack","id":"f","pc_name":"PC","ok":true})"
                                  << "unhandled";
        QTest::newRow("unknown-type") << R"({"type":"surprise"})"
                                      << "unhandled";
    }
    void routesEveryType()
    {
        QFETCH(QString, json);
        QFETCH(QString, hook);
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("route"));
        Captured c;
        c.attach(d);
        d.handle_message(agent("c1", "PC"), Json::parse(json.toStdString()));
        const std::map<QString, std::size_t> counts = {
            {"hello", c.hellos.size()}, {"heartbeat", c.heartbeats.size()}, {"status", c.status.size()},
            {"event", c.events.size()}, {"unhandled", c.unhandled.size()},  {"reply", c.replies.size()}};
        for (const auto& [name, n] : counts)
            QCOMPARE(n, std::size_t(name == hook ? 1 : 0));
        QVERIFY(t.direct.empty());
    }

    void receivedFileIsSavedReportedAndAcknowledged()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("files"));
        Captured c;
        c.attach(d);
        auto pc = agent("c1", "LAB-01");
        std::string content(100000, 'z');
        const std::string b64 = platform::base64_encode(content);
        Json start = protocol::file_start("LAB-01", "file-1", "collected_file", "notes.txt", content.size());
        start["sha256"] = platform::sha256_hex(content);
        d.handle_message(pc, start);
        std::int64_t index = 0;
        for (std::size_t at = 0; at < b64.size(); at += 4000)
            d.handle_message(pc, protocol::file_chunk("LAB-01", "file-1", index++, b64.substr(at, 4000)));
        d.handle_message(pc, protocol::file_end("LAB-01", "file-1", index));

        QCOMPARE(c.saved.size(), std::size_t(1));
        QVERIFY(c.errors.empty());
        // Progress: first report at 0 %, no repeated percentages, then saved.
        QCOMPARE(c.progress.front()["state"].get<std::string>(), std::string("receiving"));
        QCOMPARE(c.progress.front()["received"].get<int>(), 0);
        for (std::size_t i = 1; i + 1 < c.progress.size(); ++i)
            QVERIFY(c.progress[i]["received"] != c.progress[i - 1]["received"]);
        const Json& last = c.progress.back();
        QCOMPARE(last["state"].get<std::string>(), std::string("saved"));
        QCOMPARE(last["received"].get<int>(), 100000);
        QCOMPARE(last["filename"].get<std::string>(), std::string("notes.txt"));

        QCOMPARE(t.direct.size(), std::size_t(1));
        const Json& ack = t.direct[0].second;
        QCOMPARE(t.direct[0].first, pc);
        QCOMPARE(ack["type"].get<std::string>(), std::string("file_ack"));
        QCOMPARE(ack["id"].get<std::string>(), std::string("file-1"));
        QCOMPARE(ack["pc_name"].get<std::string>(), std::string("LAB-01"));
        QCOMPARE(ack["ok"].get<bool>(), true);
        QCOMPARE(ack["filename"].get<std::string>(), std::string("notes.txt"));
        QCOMPARE(ack["size"].get<int>(), 100000);
        QCOMPARE(ack["sha256"].get<std::string>(), platform::sha256_hex(content));
        QCOMPARE(ack["message"].get<std::string>(), std::string("Saved and verified"));
    }

    void failedTransferIsReportedAndAcknowledged()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("bad"));
        Captured c;
        c.attach(d);
        auto pc = agent("c1", "LAB-01");
        Json start = protocol::file_start("LAB-01", "f", "collected_file", "x.txt", 5);
        start["sha256"] = std::string(64, '0');
        d.handle_message(pc, start);
        d.handle_message(pc, protocol::file_chunk("LAB-01", "f", 0, platform::base64_encode("hello")));
        d.handle_message(pc, protocol::file_end("LAB-01", "f", 1));
        QCOMPARE(c.errors.size(), std::size_t(1));
        QCOMPARE(c.errors[0], (Json{{"id", "f"}, {"message", "File integrity check failed: SHA-256 mismatch"}}));
        QCOMPARE(c.progress.back()["state"].get<std::string>(), std::string("failed"));
        QCOMPARE(c.progress.back()["error"].get<std::string>(),
                 std::string("File integrity check failed: SHA-256 mismatch"));
        const Json& ack = t.direct.at(0).second;
        QCOMPARE(ack["ok"].get<bool>(), false);
        QCOMPARE(ack["filename"].get<std::string>(), std::string("x.txt"));
        QCOMPARE(ack["size"].get<int>(), 5);
        QCOMPARE(ack["message"].get<std::string>(), std::string("File integrity check failed: SHA-256 mismatch"));
    }

    void oversizedTransferFailsOnceWithOneAck()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("over"));
        Captured c;
        c.attach(d);
        auto pc = agent("c1", "LAB-01");
        d.handle_message(pc, protocol::file_start("LAB-01", "f", "collected_file", "x.txt", 3));
        for (int i = 0; i < 5; ++i)
            d.handle_message(pc, protocol::file_chunk("LAB-01", "f", i, "QUJD"));
        QCOMPARE(c.errors.size(), std::size_t(1));
        QVERIFY(t.direct.empty());
        d.handle_message(pc, protocol::file_end("LAB-01", "f", 5));
        QCOMPARE(c.errors.size(), std::size_t(1));
        QCOMPARE(t.direct.size(), std::size_t(1));
        QCOMPARE(t.direct[0].second["ok"].get<bool>(), false);
        QCOMPARE(t.direct[0].second["message"].get<std::string>(),
                 std::string("size mismatch: expected 3, received 6"));
    }

    void endWithoutStartIsRefused()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("nostart"));
        Captured c;
        c.attach(d);
        d.handle_message(agent("c1", "PC"), protocol::file_end("PC", "ghost", 1));
        QVERIFY(c.progress.empty());
        QVERIFY(c.errors.empty());
        QCOMPARE(t.direct.at(0).second["ok"].get<bool>(), false);
        QCOMPARE(t.direct.at(0).second["message"].get<std::string>(), std::string("Transfer metadata was not found"));
        QCOMPARE(t.direct.at(0).second["filename"].get<std::string>(), std::string());

        // A transport that cannot address one connection gets no acknowledgement.
        FakeTransport broadcast_only;
        broadcast_only.addressable = false;
        ServerCommandDispatcher quiet(broadcast_only, {}, options("nostart2"));
        quiet.handle_message(agent("c1", "PC"), protocol::file_end("PC", "ghost", 1));
        QVERIFY(broadcast_only.direct.empty());
    }

    void agentFileErrorDiscardsTransfer()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("agenterr"));
        Captured c;
        c.attach(d);
        auto pc = agent("c1", "PC");
        d.handle_message(pc, protocol::file_start("PC", "f", "collected_file", "x.txt", 10));
        const Json err = protocol::file_error("PC", "f", "Permission denied");
        d.handle_message(pc, err);
        QCOMPARE(c.errors.at(0), err);
        QCOMPARE(c.progress.back()["error"].get<std::string>(), std::string("Permission denied"));
        QCOMPARE(d.file_receiver().transfer_count(), std::size_t(0));
    }

    void disconnectFailsOnlyThatConnectionsTransfers()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("lost"));
        Captured c;
        c.attach(d);
        auto a = agent("c1", "PC-A");
        auto b = agent("c2", "PC-B");
        d.handle_message(a, protocol::file_start("PC-A", "f1", "collected_file", "1.txt", 10));
        d.handle_message(a, protocol::file_start("PC-A", "f2", "collected_file", "2.txt", 10));
        d.handle_message(a, protocol::file_start("PC-A", "f3", "screenshot", "s.png", 10));
        d.handle_message(b, protocol::file_start("PC-B", "f1", "collected_file", "1.txt", 10));
        c.progress.clear();
        d.handle_disconnect(a);
        QCOMPARE(c.progress.size(), std::size_t(2)); // screenshots report no progress
        for (const auto& p : c.progress) {
            QCOMPARE(p["state"].get<std::string>(), std::string("failed"));
            QCOMPARE(p["error"].get<std::string>(), std::string("Connection lost"));
            QCOMPARE(p["source"].get<std::string>(), std::string("c1"));
        }
        QCOMPARE(d.file_receiver().transfer_count(), std::size_t(1));
    }

    // A start past a bound is answered at once with a negative file_ack, shows no progress and
    // leaves the transfers already open alone.
    void refusedStartsAreAcknowledgedNegatively_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<QString>("text");
        QTest::newRow("open-transfers-per-connection")
            << "open"
            << QString("too many open transfers on this connection (at most %1)")
                   .arg(MAX_OPEN_TRANSFERS_PER_CONNECTION);
        QTest::newRow("screen-frame-size") << "frame"
                                           << QString("screen frame too large: %1 bytes declared, at most %2")
                                                  .arg(MAX_SCREEN_FRAME_BYTES + 1)
                                                  .arg(MAX_SCREEN_FRAME_BYTES);
        QTest::newRow("connection-ended") << "closed"
                                          << "connection closed";
    }
    void refusedStartsAreAcknowledgedNegatively()
    {
        QFETCH(QString, bound);
        QFETCH(QString, text);
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("refused-" + bound.toStdString()));
        Captured c;
        c.attach(d);
        auto pc = agent("c1", "LAB-01");
        const std::string content = "kept";
        Json kept = protocol::file_start("LAB-01", "kept", "collected_file", "kept.txt", content.size());
        d.handle_message(pc, kept);
        Json refused = protocol::file_start("LAB-01", "over", "collected_file", "over.txt", 10);
        refused["sha256"] = std::string(64, 'a');
        if (bound == "open") {
            for (std::size_t i = 1; i < MAX_OPEN_TRANSFERS_PER_CONNECTION; ++i)
                d.handle_message(
                    pc, protocol::file_start("LAB-01", "f" + std::to_string(i), "collected_file", "x.txt", 10));
        } else if (bound == "frame") {
            refused = protocol::file_start("LAB-01", "over", "screen_frame", "frame.jpg", MAX_SCREEN_FRAME_BYTES + 1);
            refused["sha256"] = std::string(64, 'a');
        } else {
            d.handle_disconnect(pc);
            c.progress.clear();
        }
        const std::size_t progress_before = c.progress.size();
        QVERIFY(t.direct.empty());
        d.handle_message(pc, refused);
        QCOMPARE(t.direct.size(), std::size_t(1));
        const Json& ack = t.direct[0].second;
        QCOMPARE(ack.value("type", ""), std::string("file_ack"));
        QCOMPARE(ack.value("id", ""), std::string("over"));
        QCOMPARE(ack["ok"].get<bool>(), false);
        QCOMPARE(QString::fromStdString(ack.value("message", "")), text);
        QCOMPARE(ack.value("filename", ""), refused.value("filename", ""));
        QCOMPARE(ack.value("sha256", ""), std::string(64, 'a'));
        QCOMPARE(c.progress.size(), progress_before);
        QVERIFY(c.errors.empty());
        QVERIFY(!d.file_receiver().transfer("c1", "over"));
        // Its chunks and end find nothing; the end is told so.
        d.handle_message(pc, protocol::file_chunk("LAB-01", "over", 0, "QUJD"));
        d.handle_message(pc, protocol::file_end("LAB-01", "over", 1));
        QCOMPARE(t.direct.back().second.value("message", ""), std::string("Transfer metadata was not found"));

        if (bound == "closed")
            return;
        // The open transfer is untouched, and once it ends there is room again.
        d.handle_message(pc, protocol::file_chunk("LAB-01", "kept", 0, platform::base64_encode(content)));
        d.handle_message(pc, protocol::file_end("LAB-01", "kept", 1));
        QCOMPARE(t.direct.back().second["ok"].get<bool>(), true);
        QCOMPARE(c.saved.size(), std::size_t(1));
        t.direct.clear();
        d.handle_message(pc, protocol::file_start("LAB-01", "next", "collected_file", "next.txt", 10));
        QVERIFY(t.direct.empty());
        QVERIFY(d.file_receiver().transfer("c1", "next"));
        // Another connection has room of its own.
        d.handle_message(agent("c2", "LAB-02"), protocol::file_start("LAB-02", "over", "collected_file", "o.txt", 1));
        QVERIFY(t.direct.empty());
    }

    void badChunkIndexReachesTheReader()
    {
        FakeTransport t;
        ServerCommandDispatcher d(t, {}, options("index"));
        auto pc = agent("c1", "PC");
        d.handle_message(pc, protocol::file_start("PC", "f", "collected_file", "x.txt", 10));
        Json chunk = protocol::file_chunk("PC", "f", 0, "QUJD");
        chunk["index"] = "first";
        QVERIFY_THROWS_EXCEPTION(FieldValueError, d.handle_message(pc, chunk));
        Json start = protocol::file_start("PC", "g", "collected_file", "x.txt", 1);
        start["size"] = 2.5;
        QVERIFY_THROWS_EXCEPTION(FieldValueError, d.handle_message(pc, start));
    }
};

QTEST_GUILESS_MAIN(TestServerCommandDispatcher)
#include "tst_server_command_dispatcher.moc"
