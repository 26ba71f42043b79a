#include <QtTest>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include "agent/core/tcp_listener.h"
#include "platform/thread_entry.h"
#include "protocol/handshake.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "tests/agent/core/socket_peer.h"

using namespace tarnwick;
using agent::AgentTCPListener;
using agent::ListenerOptions;
using testing::Peer;
using testing::Record;

namespace {

constexpr const char* TOKEN = "lab-token-for-tests";

Json hello_from(const std::string& pc_name, const std::string& monitor_id, const std::string& monitor_name,
                const std::string& token = TOKEN)
{
    Json m = protocol::hello(pc_name, std::nullopt, {"monitor"}, token);
    if (!monitor_id.empty())
        m["monitor_id"] = monitor_id;
    if (!monitor_name.empty())
        m["monitor_name"] = monitor_name;
    return m;
}

struct Fixture {
    explicit Fixture(const std::string& token = TOKEN, ListenerOptions options = {}, int port = 0)
        : listener("127.0.0.1", port, "lab-pc-07", "device-0123", "2.4.1", {"usb", "app"}, token, options)
    {
        listener.on_connected = [this](const Json& v) { record.connected(v); };
        listener.on_disconnected = [this](const Json& v) { record.disconnected(v); };
        listener.on_message = [this](const Json& v) { record.message(v); };
        listener.on_error = [this](const std::string& t) { record.error(t); };
    }
    ~Fixture() { listener.stop(); }

    std::unique_ptr<Peer> admitted(const std::string& monitor_id, const std::string& name = "Console")
    {
        const int before = record.connected_count();
        auto peer = Peer::connect(listener.port());
        peer->send(hello_from("console-pc", monitor_id, name));
        if (!QTest::qWaitFor([&] { return record.connected_count() > before; }, 5000))
            return nullptr;
        return peer;
    }

    Record record;
    AgentTCPListener listener;
};

ListenerOptions short_options()
{
    ListenerOptions o;
    o.handshake_timeout_ms = 300;
    o.send_timeout_ms = 300;
    o.accept_retry_ms = 20;
    return o;
}

} // namespace

class TcpListenerTest : public QObject {
    Q_OBJECT

private slots:
    void constructorFillsEmptyValues();
    void silentPeerIsClosedAfterTheHandshakeTimeout();
    void refusedPeersGetOneErrorAndAClosedConnection_data();
    void refusedPeersGetOneErrorAndAClosedConnection();
    void emptyTokenAdmitsNobody_data();
    void emptyTokenAdmitsNobody();
    void probeAfterHelloIsAnsweredAndEndsTheConnection();
    void identityFollowsTheHello_data();
    void identityFollowsTheHello();
    void secondHelloReplacesIdentityOrEndsTheConnection();
    void peerWrittenSourceMonitorIsReplaced();
    void protocolErrorClosesWithoutAnswer_data();
    void protocolErrorClosesWithoutAnswer();
    void sendReachesOnlyAdmittedConnections();
    void sendToMonitorRoutesByConnectionThenMonitorId();
    void commandsOfTwoMonitorsNeverOverlap();
    void monitorThatStopsReadingIsShutDown();
    void stopReportsAdmittedConnectionsAndStartListensAgain();
    void acceptGoesOnAfterRunningOutOfDescriptors();
    void passingAcceptErrors_data();
    void passingAcceptErrors();
    void failedThreadStartRefusesOnlyThatConnection();
    void oldestWaitingConnectionsAreDroppedFirst();
};

void TcpListenerTest::constructorFillsEmptyValues()
{
    AgentTCPListener listener("", 9001, "", "", "", {}, "");
    QCOMPARE(listener.host(), std::string("0.0.0.0"));
    QCOMPARE(listener.pc_name(), platform::host_name());
    QCOMPARE(listener.device_id().size(), std::size_t(36));
    QCOMPARE(listener.device_id()[8], '-');
    QVERIFY(!listener.connected());
    QVERIFY(!listener.running());
}

void TcpListenerTest::silentPeerIsClosedAfterTheHandshakeTimeout()
{
    Fixture f(TOKEN, short_options());
    f.listener.start();
    auto monitor = f.admitted("console-a");
    QVERIFY(monitor);
    auto silent = Peer::connect(f.listener.port());
    QVERIFY(silent->wait_closed(5000));
    QCOMPARE(silent->pending(), std::size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(f.record.has_error_starting("127.0.0.1: timed out"), 5000);

    // The admitted connection has outlived the time-out and still carries commands.
    QVERIFY(monitor->send(protocol::command("get_status", "ALL", nullptr, std::string("cmd-after-wait"))));
    QTRY_COMPARE_WITH_TIMEOUT(f.record.message_count(), 1, 5000);
    QCOMPARE(protocol::string_or(f.record.messages()[0], "id"), std::string("cmd-after-wait"));
    QCOMPARE(f.record.disconnected_count(), 0);
}

void TcpListenerTest::refusedPeersGetOneErrorAndAClosedConnection_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("same_id");

    QTest::newRow("hello-token-differs-in-last-character")
        << QByteArray(R"({"type":"hello","id":"hello-1","pc_name":"c","auth_token":"lab-token-for-testz"})") << "error"
        << "AUTH_FAILED"
        << "Authentication failed" << true;
    QTest::newRow("hello-without-token") << QByteArray(R"({"type":"hello","id":"hello-2","pc_name":"c"})") << "error"
                                         << "AUTH_FAILED"
                                         << "Authentication failed" << true;
    QTest::newRow("hello-null-token") << QByteArray(
                                             R"({"type":"hello","id":"hello-3","pc_name":"c","auth_token":null})")
                                      << "error"
                                      << "AUTH_FAILED"
                                      << "Authentication failed" << true;
    QTest::newRow("command-before-hello")
        << QByteArray(R"({"type":"command","id":"cmd-1","command":"get_status","auth_token":"lab-token-for-tests"})")
        << "error"
        << "AUTH_REQUIRED"
        << "Monitor must authenticate first" << false;
    QTest::newRow("heartbeat-before-hello")
        << QByteArray(R"({"type":"heartbeat","id":"hb-1","pc_name":"c"})") << "error"
        << "AUTH_REQUIRED"
        << "Monitor must authenticate first" << false;
    QTest::newRow("probe-wrong-token") << QByteArray(
                                              R"({"type":"discovery_request","id":"disc-1","auth_token":"nope"})")
                                       << "error"
                                       << "AUTH_FAILED"
                                       << "Authentication failed" << true;
    QTest::newRow("probe-good-token")
        << QByteArray(R"({"type":"discovery_request","id":"disc-2","auth_token":"lab-token-for-tests"})")
        << "discovery_response"
        << ""
        << "" << true;
    // Ids that are not text come back as they came.
    QTest::newRow("hello-numeric-id-refused")
        << QByteArray(R"({"type":"hello","id":4711,"pc_name":"c","auth_token":"wrong"})") << "error"
        << "AUTH_FAILED"
        << "Authentication failed" << true;
    QTest::newRow("probe-numeric-id-answered")
        << QByteArray(R"({"type":"discovery_request","id":99,"auth_token":"lab-token-for-tests"})")
        << "discovery_response"
        << ""
        << "" << true;
    QTest::newRow("probe-list-id-refused") << QByteArray(R"({"type":"discovery_request","id":[1,"x"]})") << "error"
                                           << "AUTH_FAILED"
                                           << "Authentication failed" << true;
}

void TcpListenerTest::refusedPeersGetOneErrorAndAClosedConnection()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, type);
    QFETCH(QString, code);
    QFETCH(QString, text);
    QFETCH(bool, same_id);

    Fixture f;
    f.listener.start();
    auto peer = Peer::connect(f.listener.port());
    QVERIFY(peer->send_raw(message.toStdString() + "\n"));
    auto answer = peer->next();
    QVERIFY(answer);
    QVERIFY(peer->wait_closed());
    QCOMPARE(peer->pending(), std::size_t(0));

    const Json sent = protocol::parse_json_text(message.toStdString());
    QCOMPARE(QString::fromStdString(protocol::string_or(*answer, "type")), type);
    const Json* answer_id = protocol::find_member(*answer, "id");
    QVERIFY(answer_id);
    QCOMPARE(*answer_id == sent.at("id"), same_id);
    if (type == "error") {
        QCOMPARE(QString::fromStdString(protocol::string_or(*answer, "code")), code);
        QCOMPARE(QString::fromStdString(protocol::string_or(*answer, "message")), text);
        QCOMPARE(protocol::get_bool(*answer, "ok"), std::optional<bool>(false));
        if (!same_id)
            QVERIFY(protocol::string_or(*answer, "id").rfind("error-", 0) == 0);
    } else {
        QCOMPARE(protocol::string_or(*answer, "pc_name"), std::string("lab-pc-07"));
        QCOMPARE(protocol::string_or(*answer, "device_id"), std::string("device-0123"));
        QCOMPARE(protocol::string_or(*answer, "version"), std::string("2.4.1"));
        QCOMPARE(answer->at("capabilities"), Json::array({"usb", "app"}));
        QCOMPARE(protocol::get_int(*answer, "protocol_version"), std::optional<std::int64_t>(1));
    }
    QCOMPARE(f.record.connected_count(), 0);
    QCOMPARE(f.record.message_count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.listener.connected(), 2000);
    QCOMPARE(f.record.disconnected_count(), 0);
    QVERIFY2(f.record.errors().empty(), testing::joined(f.record.errors()).c_str());
}

// With no token configured there is nothing to check a monitor against: every hello and every
// probe is refused, whatever token it carries.
void TcpListenerTest::emptyTokenAdmitsNobody_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("hello-with-a-token") << QByteArray(
        R"({"type":"hello","id":"hello-1","pc_name":"c","auth_token":"whatever"})");
    QTest::newRow("hello-with-empty-token")
        << QByteArray(R"({"type":"hello","id":"hello-2","pc_name":"c","auth_token":""})");
    QTest::newRow("hello-without-token") << QByteArray(R"({"type":"hello","id":"hello-3","pc_name":"c"})");
    QTest::newRow("probe-with-a-token") << QByteArray(
        R"({"type":"discovery_request","id":"disc-1","auth_token":"whatever"})");
    QTest::newRow("probe-without-token") << QByteArray(R"({"type":"discovery_request","id":"disc-2"})");
}

void TcpListenerTest::emptyTokenAdmitsNobody()
{
    QFETCH(QByteArray, message);
    Fixture f("");
    f.listener.start();
    auto peer = Peer::connect(f.listener.port());
    QVERIFY(peer->send_raw(message.toStdString() + "\n"));
    auto answer = peer->next();
    QVERIFY(answer);
    QVERIFY(peer->wait_closed());
    QCOMPARE(protocol::string_or(*answer, "type"), std::string("error"));
    QCOMPARE(protocol::string_or(*answer, "code"), std::string("AUTH_FAILED"));
    QCOMPARE(answer->at("id"), protocol::parse_json_text(message.toStdString()).at("id"));
    QCOMPARE(f.record.connected_count(), 0);
    QVERIFY(!f.listener.connected());
}

void TcpListenerTest::probeAfterHelloIsAnsweredAndEndsTheConnection()
{
    Fixture f;
    f.listener.start();
    auto peer = f.admitted("console-a");
    QVERIFY(peer);
    peer->send(protocol::discovery_request("console-a", "A", std::string("disc-9"), std::string(TOKEN)));
    auto answer = peer->next();
    QVERIFY(answer);
    QCOMPARE(protocol::string_or(*answer, "type"), std::string("discovery_response"));
    QCOMPARE(protocol::string_or(*answer, "id"), std::string("disc-9"));
    QVERIFY(peer->wait_closed());
    QTRY_COMPARE_WITH_TIMEOUT(f.record.disconnected_count(), 1, 5000);
    QCOMPARE(f.record.disconnected_list()[0], f.record.connected_list()[0]);
    QVERIFY(!f.listener.connected());
}

void TcpListenerTest::identityFollowsTheHello_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");

    QTest::newRow("monitor-id-and-name") << QByteArray(R"({"monitor_id":"mon-1","monitor_name":"Room 4"})") << "mon-1"
                                         << "Room 4";
    QTest::newRow("pc-name-only") << QByteArray("{}") << "console-pc"
                                  << "console-pc";
    QTest::newRow("empty-monitor-id-falls-back") << QByteArray(R"({"monitor_id":"","monitor_name":""})") << "console-pc"
                                                 << "console-pc";
    QTest::newRow("number-monitor-id-as-text") << QByteArray(R"({"monitor_id":42})") << "42"
                                               << "console-pc";
}

void TcpListenerTest::identityFollowsTheHello()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, id);
    QFETCH(QString, name);

    Fixture f;
    f.listener.start();
    auto peer = Peer::connect(f.listener.port());
    Json hello = protocol::hello("console-pc", std::nullopt, {"monitor"}, std::string(TOKEN));
    const Json added = protocol::parse_json_text(extra.toStdString());
    for (auto& [k, v] : added.items())
        hello[k] = v;
    peer->send(hello);
    QTRY_COMPARE_WITH_TIMEOUT(f.record.connected_count(), 1, 5000);

    const Json identity = f.record.connected_list()[0];
    std::vector<std::string> keys;
    for (auto& [k, v] : identity.items())
        keys.push_back(k);
    QCOMPARE(keys, (std::vector<std::string>{"connection_id", "id", "name", "host", "port"}));
    QCOMPARE(QString::fromStdString(protocol::string_or(identity, "id")), id);
    QCOMPARE(QString::fromStdString(protocol::string_or(identity, "name")), name);
    QCOMPARE(protocol::string_or(identity, "host"), std::string("127.0.0.1"));
    QCOMPARE(protocol::get_int(identity, "port"), std::optional<std::int64_t>(peer->socket().local_port()));
    const std::string cid = protocol::string_or(identity, "connection_id");
    QCOMPARE(cid.size(), std::size_t(32));
    QVERIFY(cid.find_first_not_of("0123456789abcdef") == std::string::npos);
    QCOMPARE(f.listener.identities(), std::vector<Json>{identity});
}

void TcpListenerTest::secondHelloReplacesIdentityOrEndsTheConnection()
{
    Fixture f;
    f.listener.start();
    auto peer = f.admitted("first-id", "First");
    QVERIFY(peer);
    peer->send(hello_from("console-pc", "second-id", "Second"));
    QTRY_COMPARE_WITH_TIMEOUT(f.record.connected_count(), 2, 5000);
    const auto list = f.record.connected_list();
    QCOMPARE(protocol::string_or(list[1], "id"), std::string("second-id"));
    QCOMPARE(protocol::string_or(list[1], "connection_id"), protocol::string_or(list[0], "connection_id"));

    Json refused = hello_from("console-pc", "third-id", "Third", "wrong");
    refused["id"] = "hello-refused";
    peer->send(refused);
    auto answer = peer->next();
    QVERIFY(answer);
    QCOMPARE(protocol::string_or(*answer, "code"), std::string("AUTH_FAILED"));
    QCOMPARE(protocol::string_or(*answer, "id"), std::string("hello-refused"));
    QVERIFY(peer->wait_closed());
    QTRY_COMPARE_WITH_TIMEOUT(f.record.disconnected_count(), 1, 5000);
    QCOMPARE(protocol::string_or(f.record.disconnected_list()[0], "id"), std::string("second-id"));
}

void TcpListenerTest::peerWrittenSourceMonitorIsReplaced()
{
    Fixture f;
    f.listener.start();
    auto peer = f.admitted("console-a", "Console A");
    QVERIFY(peer);
    Json cmd = protocol::command("lock_screen", "ALL", Json{{"title", "Exam"}}, std::string("cmd-7"));
    cmd["source_monitor"] = Json{{"id", "other-console"}, {"name", "Other"}};
    cmd["_source_monitor"] = Json{{"connection_id", "forged"}, {"id", "other-console"}};
    peer->send(cmd);
    QTRY_COMPARE_WITH_TIMEOUT(f.record.message_count(), 1, 5000);

    const Json got = f.record.messages()[0];
    QCOMPARE(got.at("_source_monitor"), f.record.connected_list()[0]);
    QCOMPARE(got.at("source_monitor"), cmd.at("source_monitor"));
    QCOMPARE(protocol::string_or(got, "command"), std::string("lock_screen"));

    // A reply addressed by the stamped identity goes back on this connection.
    QVERIFY(f.listener.send_to_monitor(got.at("_source_monitor"), protocol::reply("cmd-7", "lab-pc-07", true)));
    auto reply = peer->next();
    QVERIFY(reply);
    QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-7"));
}

void TcpListenerTest::protocolErrorClosesWithoutAnswer_data()
{
    QTest::addColumn<bool>("admit_first");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error_part");

    QTest::newRow("bad-json-before-hello") << false << QByteArray("{not json}\n") << "invalid JSON message";
    QTest::newRow("bad-json-after-hello") << true << QByteArray("{not json}\n") << "invalid JSON message";
    QTest::newRow("array-after-hello") << true << QByteArray("[1,2]\n") << "message must be a JSON object";
    QTest::newRow("command-without-command-after-hello") << true
                                                         << QByteArray(R"({"type":"command","id":"c1"})"
                                                                       "\n")
                                                         << "command";
    QTest::newRow("hello-without-pc-name") << false
                                           << QByteArray(R"({"type":"hello","id":"h1"})"
                                                         "\n")
                                           << "pc_name";
    QTest::newRow("over-the-size-limit") << true << QByteArray(1048600, 'x') << "maximum";
}

void TcpListenerTest::protocolErrorClosesWithoutAnswer()
{
    QFETCH(bool, admit_first);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error_part);

    Fixture f;
    f.listener.start();
    std::unique_ptr<Peer> peer = admit_first ? f.admitted("console-a") : Peer::connect(f.listener.port());
    QVERIFY(peer);
    peer->send_raw(bytes.toStdString());
    QVERIFY(peer->wait_closed());
    QCOMPARE(peer->pending(), std::size_t(0));
    QTRY_COMPARE_WITH_TIMEOUT(f.record.errors().size(), std::size_t(1), 5000);
    const std::string error = f.record.errors()[0];
    QVERIFY2(error.rfind("127.0.0.1: ", 0) == 0, error.c_str());
    QVERIFY2(error.find(error_part.toStdString()) != std::string::npos, error.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(f.record.disconnected_count(), admit_first ? 1 : 0, 5000);
    QCOMPARE(f.record.message_count(), 0);
}

void TcpListenerTest::sendReachesOnlyAdmittedConnections()
{
    Fixture f(TOKEN, short_options());
    f.listener.start();
    QVERIFY(!f.listener.send(protocol::status("lab-pc-07", Json::object())));

    auto waiting = Peer::connect(f.listener.port());
    QVERIFY(!f.listener.send(protocol::status("lab-pc-07", Json::object())));
    auto a = f.admitted("console-a");
    auto b = f.admitted("console-b");
    QVERIFY(a && b);
    QVERIFY(f.listener.connected());
    QVERIFY(f.listener.send(protocol::event("lab-pc-07", "usb_inserted", Json{{"drive", "E:"}})));
    for (Peer* p : {a.get(), b.get()}) {
        auto m = p->next();
        QVERIFY(m);
        QCOMPARE(protocol::string_or(*m, "event"), std::string("usb_inserted"));
    }
    // The connection that never sent hello got nothing before its time-out closed it.
    QVERIFY(waiting->wait_closed());
    QCOMPARE(waiting->pending(), std::size_t(0));

    // A message that cannot be framed is refused, not half sent.
    Json huge = protocol::status("lab-pc-07", Json{{"blob", std::string(1048600, 'x')}});
    QVERIFY(!f.listener.send(huge));
    QVERIFY(!f.listener.send_to_monitor(f.record.connected_list()[0], huge));
}

void TcpListenerTest::sendToMonitorRoutesByConnectionThenMonitorId()
{
    Fixture f;
    f.listener.start();
    auto old_a = f.admitted("console-a");
    QVERIFY(old_a);
    const Json old_identity = f.record.connected_list().back();
    auto twin_1 = f.admitted("twin");
    auto twin_2 = f.admitted("twin");
    QVERIFY(twin_1 && twin_2);

    old_a.reset();
    QTRY_COMPARE_WITH_TIMEOUT(f.record.disconnected_count(), 1, 5000);
    QVERIFY(!f.listener.send_to_monitor(old_identity, protocol::reply("cmd-0", "pc", true)));
    auto new_a = f.admitted("console-a");
    QVERIFY(new_a);

    // The closed connection's id with its monitor id reaches the monitor's newer connection.
    QVERIFY(f.listener.send_to_monitor(old_identity, protocol::reply("cmd-1", "pc", true)));
    auto got = new_a->next();
    QVERIFY(got);
    QCOMPARE(protocol::string_or(*got, "id"), std::string("cmd-1"));

    // An unknown connection id without a monitor id matches nothing.
    QVERIFY(!f.listener.send_to_monitor(Json{{"connection_id", "0123456789abcdef0123456789abcdef"}},
                                        protocol::reply("cmd-2", "pc", true)));
    QVERIFY(!f.listener.send_to_monitor(Json("no-such-connection"), protocol::reply("cmd-3", "pc", true)));
    QVERIFY(!f.listener.send_to_monitor(Json(nullptr), protocol::reply("cmd-4", "pc", true)));

    // A bare connection id as text.
    const Json twin_2_identity = f.record.connected_list()[2];
    QVERIFY(f.listener.send_to_monitor(twin_2_identity.at("connection_id"), protocol::reply("cmd-5", "pc", true)));
    got = twin_2->next();
    QVERIFY(got);
    QCOMPARE(protocol::string_or(*got, "id"), std::string("cmd-5"));

    // Two connections with one monitor id: the one accepted first.
    QVERIFY(f.listener.send_to_monitor(Json{{"id", "twin"}}, protocol::reply("cmd-6", "pc", true)));
    got = twin_1->next();
    QVERIFY(got);
    QCOMPARE(protocol::string_or(*got, "id"), std::string("cmd-6"));
    QCOMPARE(twin_2->pending(), std::size_t(0));
}

void TcpListenerTest::commandsOfTwoMonitorsNeverOverlap()
{
    Fixture f;
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::atomic<int> handled{0};
    f.listener.on_message = [&](const Json&) {
        const int now = ++active;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Stay inside long enough for the other reader to try to enter.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        --active;
        ++handled;
    };
    f.listener.start();
    auto a = f.admitted("console-a");
    auto b = f.admitted("console-b");
    QVERIFY(a && b);
    constexpr int per_monitor = 40;
    std::thread writer([&] {
        for (int i = 0; i < per_monitor; ++i)
            b->send(protocol::command("get_status"));
    });
    for (int i = 0; i < per_monitor; ++i)
        a->send(protocol::command("get_status"));
    writer.join();
    QTRY_COMPARE_WITH_TIMEOUT(handled.load(), 2 * per_monitor, 10000);
    QCOMPARE(most.load(), 1);
}

void TcpListenerTest::monitorThatStopsReadingIsShutDown()
{
    Fixture f(TOKEN, short_options());
    f.listener.start();
    auto stuck = f.admitted("console-stuck");
    QVERIFY(stuck);
    // The peer never reads: once the socket buffers are full a write waits for the send time-out.
    Json big = protocol::status("lab-pc-07", Json{{"blob", std::string(900000, 'y')}});
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i)
        refused = !f.listener.send(big);
    QVERIFY(refused);
    QTRY_COMPARE_WITH_TIMEOUT(f.record.disconnected_count(), 1, 5000);
    QVERIFY(!f.listener.connected());
    QVERIFY(!f.listener.send(protocol::status("lab-pc-07", Json::object())));
}

void TcpListenerTest::stopReportsAdmittedConnectionsAndStartListensAgain()
{
    int port = 0;
    {
        AgentTCPListener probe("127.0.0.1", 0);
        probe.start();
        port = probe.port();
        probe.stop();
    }
    Fixture f(TOKEN, {}, port);
    f.listener.start();
    QCOMPARE(f.listener.port(), port);
    auto a = f.admitted("console-a");
    QVERIFY(a);
    f.listener.stop();
    QVERIFY(!f.listener.running());
    QCOMPARE(f.record.disconnected_count(), 1);
    QVERIFY(a->wait_closed());
    QVERIFY(!f.listener.connected());
    QVERIFY(!f.listener.send(protocol::status("lab-pc-07", Json::object())));

    f.listener.start();
    f.listener.start(); // already running: nothing happens
    QCOMPARE(f.listener.port(), port);
    auto again = f.admitted("console-a");
    QVERIFY(again);
    QVERIFY(f.listener.send(protocol::status("lab-pc-07", Json::object())));
    QVERIFY(again->next());

    // A second listener on the port in use fails to start and says so.
    AgentTCPListener clash("127.0.0.1", port);
    QVERIFY_THROWS_EXCEPTION(platform::SocketError, clash.start());
    QVERIFY(!clash.running());
}

void TcpListenerTest::acceptGoesOnAfterRunningOutOfDescriptors()
{
#if defined(__linux__)
    Fixture f(TOKEN, short_options());
    f.listener.start();
    // New descriptors take the lowest free number, and the limit caps that number.
    auto lowest_free_descriptor = [] {
        int fd = 0;
        while (fcntl(fd, F_GETFD) != -1)
            ++fd;
        return fd;
    };
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Room for the client's socket and none for the accepted one.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor() + 1);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::unique_ptr<Peer> peer;
    try {
        peer = Peer::connect(f.listener.port());
    } catch (...) {
    }
    const bool reported = QTest::qWaitFor([&] { return f.record.has_error_starting("accept failed: "); }, 5000);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(peer);
    QVERIFY2(reported, testing::joined(f.record.errors()).c_str());

    // Descriptors are back: the waiting connection is accepted and admitted.
    QVERIFY(peer->send(hello_from("console-pc", "console-a", "A")));
    QTRY_COMPARE_WITH_TIMEOUT(f.record.connected_count(), 1, 5000);
    QVERIFY(f.listener.running());
#else
    QSKIP("descriptor limits are a POSIX facility");
#endif
}

void TcpListenerTest::passingAcceptErrors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("passing");
    QTest::newRow("interrupted") << EINTR << true;
    QTest::newRow("connection-aborted") << ECONNABORTED << true;
    QTest::newRow("too-many-open-files") << EMFILE << true;
    QTest::newRow("system-file-table-full") << ENFILE << true;
    QTest::newRow("no-buffers") << ENOBUFS << true;
    QTest::newRow("no-memory") << ENOMEM << true;
    QTest::newRow("refused-by-a-firewall") << EPERM << true;
    QTest::newRow("bad-descriptor") << EBADF << false;
    QTest::newRow("invalid") << EINVAL << false;
}

void TcpListenerTest::passingAcceptErrors()
{
    QFETCH(int, code);
    QFETCH(bool, passing);
    QCOMPARE(agent::is_passing_accept_error(code), passing);
}

void TcpListenerTest::failedThreadStartRefusesOnlyThatConnection()
{
    ListenerOptions options = short_options();
    options.handshake_timeout_ms = 10000;
    std::atomic<int> reader_starts{0};
    // The first reader cannot be started, as when the process has no thread left.
    options.start_thread = [&reader_starts](std::string name, std::function<void()> body) {
        if (name == agent::LISTENER_READER_THREAD && reader_starts++ == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread left");
        return platform::start_thread(std::move(name), std::move(body));
    };
    Fixture f(TOKEN, options);
    f.listener.start();
    auto refused = Peer::connect(f.listener.port());
    QVERIFY(refused->wait_closed());
    QTRY_VERIFY_WITH_TIMEOUT(
        f.record.has_error_starting("127.0.0.1: connection refused, cannot start its reader: no thread left"), 5000);

    // The listener goes on serving.
    QVERIFY(f.listener.running());
    auto admitted = f.admitted("console-a");
    QVERIFY(admitted);
    QVERIFY(admitted->send(Json{{"type", "command"}, {"id", "cmd-1"}, {"command", "get_status"}}));
    QTRY_COMPARE_WITH_TIMEOUT(f.record.message_count(), 1, 5000);
    QCOMPARE(reader_starts.load(), 2);
}

void TcpListenerTest::oldestWaitingConnectionsAreDroppedFirst()
{
    ListenerOptions options = short_options();
    options.handshake_timeout_ms = 30000;
    options.max_waiting_connections = 3;
    Fixture f(TOKEN, options);
    f.listener.start();
    // Admitted monitors are not waiting and are never dropped.
    auto early = f.admitted("console-early");
    QVERIFY(early);

    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(Peer::connect(f.listener.port()));
    // Past three waiting connections the oldest ones go.
    QVERIFY(silent[0]->wait_closed());
    QVERIFY(silent[1]->wait_closed());
    QTRY_COMPARE_WITH_TIMEOUT(
        f.record.errors_starting("127.0.0.1: dropped, too many connections waiting for their hello"), 2, 5000);

    // The three newest still wait and are admitted by their hello.
    for (int i = 2; i < 5; ++i)
        QVERIFY(
            silent[static_cast<std::size_t>(i)]->send(hello_from("console-pc", "console-" + std::to_string(i), "C")));
    QTRY_COMPARE_WITH_TIMEOUT(f.record.connected_count(), 4, 5000);
    QVERIFY(f.listener.send(protocol::status("lab-pc-07", Json::object())));
    QVERIFY(early->next_of_type("status"));
    for (int i = 2; i < 5; ++i)
        QVERIFY(silent[static_cast<std::size_t>(i)]->next_of_type("status"));
    QCOMPARE(f.record.disconnected_count(), 0);
}

QTEST_GUILESS_MAIN(TcpListenerTest)
#include "tst_tcp_listener.moc"
