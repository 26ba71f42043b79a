#include <QProcess>
#include <QtTest>

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "agent/core/multi_tcp_transport.h"
#include "agent/core/tcp_listener.h"
#include "agent/core/tcp_transport.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "tests/agent/core/socket_peer.h"

using namespace tarnwick;
using agent::MultiTCPAgentTransport;
using agent::TCPAgentTransport;
using agent::TransportOptions;
using agent::TransportPause;
using testing::Peer;
using testing::Record;

namespace {

// A monitor on a loopback port: accepts the transport's connections.
class TestMonitor {
public:
    TestMonitor() : listener_(platform::TcpListener::listen(testing::LOOPBACK, 0)) {}
    ~TestMonitor() { listener_->close(); }
    int port() const { return listener_->port(); }
    std::unique_ptr<Peer> accept(int timeout_ms = 5000)
    {
        auto socket = listener_->accept(timeout_ms);
        return socket ? std::make_unique<Peer>(socket) : nullptr;
    }
    // Accepts and reads the hello that must come first.
    std::unique_ptr<Peer> accept_hello(Json* hello = nullptr)
    {
        auto peer = accept();
        if (!peer)
            return nullptr;
        auto first = peer->next();
        if (!first || protocol::string_or(*first, "type") != "hello")
            return nullptr;
        if (hello)
            *hello = *first;
        return peer;
    }

private:
    platform::TcpListenerPtr listener_;
};

// A port on which nothing listens.
int closed_port()
{
    auto l = platform::TcpListener::listen(testing::LOOPBACK, 0);
    const int port = l->port();
    l->close();
    return port;
}

// Heartbeat waits are stepped by the test; reconnect waits pass at once.
class SteppedPause : public TransportPause {
public:
    bool wait(Kind kind, std::chrono::milliseconds duration) override
    {
        std::unique_lock lock(mutex_);
        if (kind == Kind::Reconnect)
            return !cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return interrupted_; });
        heartbeat_waits_.push_back(duration);
        cv_.wait(lock, [this] { return interrupted_ || permits_ > 0; });
        if (interrupted_)
            return false;
        --permits_;
        return true;
    }
    void interrupt() override
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        cv_.notify_all();
    }
    void reset() override
    {
        std::lock_guard lock(mutex_);
        interrupted_ = false;
    }
    void release_one()
    {
        std::lock_guard lock(mutex_);
        ++permits_;
        cv_.notify_all();
    }
    std::vector<std::chrono::milliseconds> heartbeat_waits()
    {
        std::lock_guard lock(mutex_);
        return heartbeat_waits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
    int permits_ = 0;
    std::vector<std::chrono::milliseconds> heartbeat_waits_;
};

TransportOptions quick_options()
{
    TransportOptions o;
    o.connect_timeout_ms = 2000;
    o.send_timeout_ms = 300;
    return o;
}

void wire(TCPAgentTransport& t, Record& record)
{
    t.on_connected = [&record] { record.connected(Json(true)); };
    t.on_disconnected = [&record] { record.disconnected(Json(true)); };
    t.on_message = [&record](const Json& m) { record.message(m); };
    t.on_error = [&record](const std::string& e) { record.error(e); };
}

void wire(MultiTCPAgentTransport& t, Record& record)
{
    t.on_connected = [&record](const Json& v) { record.connected(v); };
    t.on_disconnected = [&record](const Json& v) { record.disconnected(v); };
    t.on_message = [&record](const Json& m) { record.message(m); };
    t.on_error = [&record](const std::string& e) { record.error(e); };
}

Json target(const std::string& id, int port, const std::string& token = "", int priority = 1)
{
    return Json{{"id", id},     {"name", "Console " + id}, {"host", "127.0.0.1"},
                {"port", port}, {"auth_token", token},     {"priority", priority}};
}

} // namespace

class TcpTransportTest : public QObject {
    Q_OBJECT

private slots:
    void helloComesFirstAndReconnectFollowsALoss_data();
    void helloComesFirstAndReconnectFollowsALoss();
    void monitorDownIsRetriedAndReported();
    void heartbeatsFollowEachFullInterval();
    void failedWriteEndsTheConnectionOnceAndReconnects();
    void badLineIsReportedAndBufferedLinesArriveAtOnce();
    void linesOfOneReadAreHandledInTheirOrder_data();
    void linesOfOneReadAreHandledInTheirOrder();
    void stopClosesWithoutReportingAnEnd();

    void membersStampTheirTargetAndRepliesGoBackOnTheCarryingConnection();
    void commandsOfTwoMonitorsNeverOverlap();
    void addMonitorsSkipsKnownHostsAndPorts_data();
    void addMonitorsSkipsKnownHostsAndPorts();
    void addMonitorsWhileRunningStartsTheNewMember();
    void sendToMonitorTakesTheFirstMemberWithTheId();
    void multiStopClosesMembersWithoutReports();
    void windowsNeverWaitForAMonitorThatStopsReading_data();
    void windowsNeverWaitForAMonitorThatStopsReading();
    void destroyingFromOwnCallbackEndsWithAMessage_data();
    void destroyingFromOwnCallbackEndsWithAMessage();
};

void TcpTransportTest::helloComesFirstAndReconnectFollowsALoss_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("with-token") << "lab-token-for-tests";
    QTest::newRow("without-token") << "";
}

void TcpTransportTest::helloComesFirstAndReconnectFollowsALoss()
{
    QFETCH(QString, token);
    TestMonitor monitor;
    Record record;
    TCPAgentTransport t("127.0.0.1", monitor.port(), "lab-pc-07", "2.4.1", {"usb", "app"}, token.toStdString(), 0.02,
                        60, quick_options());
    wire(t, record);
    std::atomic<int> early_sends{0};
    t.on_connected = [&] {
        // The hello has not gone out yet: nothing may overtake it.
        if (!t.send(protocol::status("lab-pc-07", Json::object())))
            ++early_sends;
        record.connected(Json(true));
    };
    QVERIFY(!t.send(protocol::status("lab-pc-07", Json::object())));
    t.start();
    t.start();

    Json hello;
    auto first = monitor.accept_hello(&hello);
    QVERIFY(first);
    QCOMPARE(protocol::string_or(hello, "pc_name"), std::string("lab-pc-07"));
    QCOMPARE(protocol::string_or(hello, "version"), std::string("2.4.1"));
    QCOMPARE(hello.at("capabilities"), Json::array({"usb", "app"}));
    QCOMPARE(protocol::has_member(hello, "auth_token"), !token.isEmpty());
    if (!token.isEmpty())
        QCOMPARE(QString::fromStdString(protocol::string_or(hello, "auth_token")), token);
    QTRY_VERIFY_WITH_TIMEOUT(t.connected(), 5000);
    QCOMPARE(record.connected_count(), 1);
    QCOMPARE(early_sends.load(), 1);
    QVERIFY(t.send(protocol::status("lab-pc-07", Json::object())));
    auto status = first->next();
    QVERIFY(status);
    QCOMPARE(protocol::string_or(*status, "type"), std::string("status"));

    first.reset();
    auto second = monitor.accept_hello();
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);
    QCOMPARE(record.disconnected_count(), 1);
    QVERIFY(t.send_to_monitor(Json{{"id", "ignored"}}, protocol::status("lab-pc-07", Json::object())));
    QVERIFY(second->next());
}

void TcpTransportTest::monitorDownIsRetriedAndReported()
{
    Record record;
    TCPAgentTransport t("127.0.0.1", closed_port(), "lab-pc-07", "", {}, "", 0.01, 60, quick_options());
    wire(t, record);
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(record.errors_starting("connection failed: ") >= 3, 5000);
    QVERIFY(!t.connected());
    QVERIFY(!t.send(protocol::status("lab-pc-07", Json::object())));
    t.stop();
    QCOMPARE(record.connected_count(), 0);
    QCOMPARE(record.disconnected_count(), 0);
    QCOMPARE(record.errors_starting("connection failed: "), static_cast<int>(record.errors().size()));
}

void TcpTransportTest::heartbeatsFollowEachFullInterval()
{
    TestMonitor monitor;
    Record record;
    auto pause = std::make_shared<SteppedPause>();
    TransportOptions options = quick_options();
    options.pause = pause;
    TCPAgentTransport t("127.0.0.1", monitor.port(), "lab-pc-07", "", {}, "", 5, 3, options);
    wire(t, record);
    std::atomic<int> asked{0};
    t.heartbeat_state_provider = [&] {
        ++asked;
        return Json{{"presence", "active"}, {"round", asked.load()}};
    };
    t.start();
    auto peer = monitor.accept_hello();
    QVERIFY(peer);

    for (int round = 1; round <= 3; ++round) {
        // The heartbeat thread sits in its interval wait; nothing was sent before it ends.
        QTRY_COMPARE_WITH_TIMEOUT(pause->heartbeat_waits().size(), std::size_t(round), 5000);
        QCOMPARE(asked.load(), round - 1);
        QCOMPARE(peer->pending(), std::size_t(0));
        pause->release_one();
        auto beat = peer->next();
        QVERIFY(beat);
        QCOMPARE(protocol::string_or(*beat, "type"), std::string("heartbeat"));
        QCOMPARE(protocol::string_or(*beat, "pc_name"), std::string("lab-pc-07"));
        QCOMPARE(beat->at("state"), (Json{{"presence", "active"}, {"round", round}}));
    }
    for (auto d : pause->heartbeat_waits())
        QCOMPARE(d.count(), 3000LL);
    t.stop();
    QVERIFY(!t.running());
}

void TcpTransportTest::failedWriteEndsTheConnectionOnceAndReconnects()
{
    TestMonitor monitor;
    Record record;
    TCPAgentTransport t("127.0.0.1", monitor.port(), "lab-pc-07", "", {}, "", 0.02, 60, quick_options());
    wire(t, record);
    t.start();
    auto stuck = monitor.accept_hello();
    QVERIFY(stuck);
    QTRY_VERIFY_WITH_TIMEOUT(t.connected(), 5000);

    // The monitor never reads again: once the buffers are full the send time-out ends the write.
    const Json big = protocol::status("lab-pc-07", Json{{"blob", std::string(900000, 'z')}});
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i)
        refused = !t.send(big);
    QVERIFY(refused);
    QVERIFY(record.has_error_starting("send failed: "));
    QTRY_COMPARE_WITH_TIMEOUT(record.disconnected_count(), 1, 5000);

    auto next = monitor.accept_hello();
    QVERIFY(next);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);
    QCOMPARE(record.disconnected_count(), 1);

    // A message too large to frame also ends the connection, reported once.
    QVERIFY(!t.send(protocol::status("lab-pc-07", Json{{"blob", std::string(1048600, 'q')}})));
    QTRY_COMPARE_WITH_TIMEOUT(record.disconnected_count(), 2, 5000);
    auto third = monitor.accept_hello();
    QVERIFY(third);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 3, 5000);
    QCOMPARE(record.disconnected_count(), 2);
}

void TcpTransportTest::badLineIsReportedAndBufferedLinesArriveAtOnce()
{
    TestMonitor monitor;
    Record record;
    TCPAgentTransport t("127.0.0.1", monitor.port(), "lab-pc-07", "", {}, "", 5, 60, quick_options());
    wire(t, record);
    t.start();
    auto peer = monitor.accept_hello();
    QVERIFY(peer);

    // One write: a bad line, then two good ones; no more bytes follow.
    peer->send_raw("this is not json\n" +
                   protocol::encode_message(protocol::command("get_status", "ALL", nullptr, std::string("cmd-1"))) +
                   "[1,2,3]\n" +
                   protocol::encode_message(protocol::command("get_config", "ALL", nullptr, std::string("cmd-2"))));
    QTRY_COMPARE_WITH_TIMEOUT(record.message_count(), 2, 5000);
    const auto got = record.messages();
    QCOMPARE(protocol::string_or(got[0], "id"), std::string("cmd-1"));
    QCOMPARE(protocol::string_or(got[1], "id"), std::string("cmd-2"));
    QVERIFY(!protocol::has_member(got[0], "_source_monitor"));
    QCOMPARE(record.errors_starting("invalid message from server: invalid JSON message"), 1);
    QCOMPARE(record.errors_starting("invalid message from server: message must be a JSON object"), 1);
    QVERIFY(t.connected());

    // Messages are passed on without validation.
    peer->send_raw("{\"type\":\"command\"}\n");
    QTRY_COMPARE_WITH_TIMEOUT(record.message_count(), 3, 5000);
    QCOMPARE(record.disconnected_count(), 0);
}

void TcpTransportTest::linesOfOneReadAreHandledInTheirOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    const QByteArray one = QByteArray::fromStdString(
        protocol::encode_message(protocol::command("get_status", "ALL", nullptr, std::string("cmd-1"))));
    const QByteArray two = QByteArray::fromStdString(
        protocol::encode_message(protocol::command("get_config", "ALL", nullptr, std::string("cmd-2"))));
    QTest::newRow("good-bad-good") << one + "not json\n" + two << QStringList{"cmd-1", "error", "cmd-2"};
    QTest::newRow("good-good-bad") << one + two + "[1]\n" << QStringList{"cmd-1", "cmd-2", "error"};
    QTest::newRow("bad-good-bad-good") << "{\n" + one + QByteArray("{}\0x\n", 5) + two
                                       << QStringList{"error", "cmd-1", "error", "cmd-2"};
}

void TcpTransportTest::linesOfOneReadAreHandledInTheirOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    TestMonitor monitor;
    std::mutex mutex;
    QStringList seen;
    TCPAgentTransport t("127.0.0.1", monitor.port(), "lab-pc-07", "", {}, "", 5, 60, quick_options());
    t.on_message = [&](const Json& m) {
        std::lock_guard lock(mutex);
        seen << QString::fromStdString(protocol::string_or(m, "id"));
    };
    t.on_error = [&](const std::string& e) {
        std::lock_guard lock(mutex);
        seen << (e.rfind("invalid message from server: ", 0) == 0 ? QStringLiteral("error")
                                                                  : QString::fromStdString(e));
    };
    t.start();
    auto peer = monitor.accept_hello();
    QVERIFY(peer);
    QVERIFY(peer->send_raw(bytes.toStdString()));
    auto snapshot = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    QTRY_COMPARE_WITH_TIMEOUT(snapshot().size(), expected.size(), 5000);
    QCOMPARE(snapshot(), expected);
    t.stop();
}

void TcpTransportTest::stopClosesWithoutReportingAnEnd()
{
    TestMonitor monitor;
    Record record;
    TCPAgentTransport t("127.0.0.1", monitor.port(), "lab-pc-07", "", {}, "", 0.02, 60, quick_options());
    wire(t, record);
    t.start();
    auto peer = monitor.accept_hello();
    QVERIFY(peer);
    QTRY_VERIFY_WITH_TIMEOUT(t.connected(), 5000);
    t.stop();
    QVERIFY(!t.connected());
    QVERIFY(peer->wait_closed());
    QCOMPARE(record.disconnected_count(), 0);
    QVERIFY(!t.send(protocol::status("lab-pc-07", Json::object())));

    // Started again, it connects anew.
    t.start();
    auto again = monitor.accept_hello();
    QVERIFY(again);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);
}

void TcpTransportTest::membersStampTheirTargetAndRepliesGoBackOnTheCarryingConnection()
{
    TestMonitor a;
    TestMonitor b;
    Record record;
    Json targets = Json::array({target("mon-a", a.port(), "token-a", 1), target("mon-b", b.port(), "token-b", 2),
                                target("mon-down", closed_port(), "", 3)});
    MultiTCPAgentTransport multi(targets, "lab-pc-07", "2.4.1", {"usb"}, 60, quick_options(), 0.02);
    wire(multi, record);
    QVERIFY(!multi.connected());
    multi.start();
    Json hello_a, hello_b;
    auto peer_a = a.accept_hello(&hello_a);
    auto peer_b = b.accept_hello(&hello_b);
    QVERIFY(peer_a && peer_b);
    QCOMPARE(protocol::string_or(hello_a, "auth_token"), std::string("token-a"));
    QCOMPARE(protocol::string_or(hello_b, "auth_token"), std::string("token-b"));
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);
    QVERIFY(multi.connected());
    QTRY_VERIFY_WITH_TIMEOUT(record.has_error_starting("mon-down: connection failed: "), 5000);

    // A command from B that names A as its source and forges a stamp.
    Json cmd = protocol::command("get_status", "ALL", nullptr, std::string("cmd-b"));
    cmd["source_monitor"] = Json{{"id", "mon-a"}, {"name", "Console mon-a"}};
    cmd["_source_monitor"] = Json{{"id", "mon-a"}};
    peer_b->send(cmd);
    QTRY_COMPARE_WITH_TIMEOUT(record.message_count(), 1, 5000);
    const Json got = record.messages()[0];
    Json expected = target("mon-b", b.port(), "token-b", 2);
    expected.erase("auth_token");
    QCOMPARE(got.at("_source_monitor"), expected);
    QCOMPARE(got.at("source_monitor"), cmd.at("source_monitor"));

    QVERIFY(multi.send_to_monitor(got.at("_source_monitor"), protocol::reply("cmd-b", "lab-pc-07", true)));
    auto reply = peer_b->next();
    QVERIFY(reply);
    QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-b"));
    // A got nothing of it: the next thing it sees is the message sent to everyone.
    QVERIFY(multi.send(protocol::status("lab-pc-07", Json::object())));
    auto seen_by_a = peer_a->next();
    QVERIFY(seen_by_a);
    QCOMPARE(protocol::string_or(*seen_by_a, "type"), std::string("status"));
    QCOMPARE(protocol::string_or(*peer_b->next(), "type"), std::string("status"));

    // Connect reports carry the member's record, token included for the shell's own use.
    std::vector<std::string> ids;
    for (const auto& c : record.connected_list())
        ids.push_back(protocol::string_or(c, "id"));
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (std::vector<std::string>{"mon-a", "mon-b"}));
}

void TcpTransportTest::commandsOfTwoMonitorsNeverOverlap()
{
    TestMonitor a;
    TestMonitor b;
    MultiTCPAgentTransport multi(Json::array({target("mon-a", a.port()), target("mon-b", b.port())}), "lab-pc-07", "",
                                 {}, 60, quick_options(), 0.02);
    std::atomic<int> active{0}, most{0}, handled{0};
    multi.on_message = [&](const Json&) {
        const int now = ++active;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        --active;
        ++handled;
    };
    multi.start();
    auto peer_a = a.accept_hello();
    auto peer_b = b.accept_hello();
    QVERIFY(peer_a && peer_b);
    constexpr int per_monitor = 40;
    std::thread writer([&] {
        for (int i = 0; i < per_monitor; ++i)
            peer_b->send(protocol::command("get_status"));
    });
    for (int i = 0; i < per_monitor; ++i)
        peer_a->send(protocol::command("get_status"));
    writer.join();
    // Generous: under ThreadSanitizer on a busy machine the yields alone take many seconds.
    QTRY_COMPARE_WITH_TIMEOUT(handled.load(), 2 * per_monitor, 120000);
    QCOMPARE(most.load(), 1);
}

void TcpTransportTest::addMonitorsSkipsKnownHostsAndPorts_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QStringList>("added_ids");

    QTest::newRow("host-differs-in-case-and-blanks")
        << QByteArray(R"([{"host":"  lab-console ","port":9001}])") << QStringList{};
    QTest::newRow("missing-port-counts-as-9001") << QByteArray(R"([{"host":"LAB-CONSOLE"}])") << QStringList{};
    QTest::newRow("port-zero-counts-as-9001") << QByteArray(R"([{"host":"lab-console","port":0}])") << QStringList{};
    QTest::newRow("same-host-other-port")
        << QByteArray(R"([{"host":"lab-console","port":9005,"id":"b"}])") << QStringList{"b"};
    QTest::newRow("no-host-or-not-an-object")
        << QByteArray(R"([{"name":"nowhere"},"lab-console",42,{"host":"   "}])") << QStringList{};
    QTest::newRow("id-falls-back-to-name-then-host-and-port")
        << QByteArray(R"([{"host":"10.1.1.1","name":"Front"},{"host":" 10.1.1.2 ","port":9003}])")
        << QStringList{"Front", "10.1.1.2:9003"};
    QTest::newRow("repeat-within-one-call")
        << QByteArray(R"([{"host":"x1","id":"x"},{"host":"X1","id":"y"}])") << QStringList{"x"};
}

void TcpTransportTest::addMonitorsSkipsKnownHostsAndPorts()
{
    QFETCH(QByteArray, given);
    QFETCH(QStringList, added_ids);

    const Json existing = Json::array({Json{{"id", "a"}, {"name", "A"}, {"host", "Lab-Console"}, {"port", 9001}}});
    MultiTCPAgentTransport multi(existing, "lab-pc-07");
    const Json added = multi.add_monitors(protocol::parse_json_text(given.toStdString()));
    QStringList ids;
    for (const auto& m : added)
        ids << QString::fromStdString(protocol::string_or(m, "id"));
    QCOMPARE(ids, added_ids);
    QCOMPARE(multi.monitors().size(), std::size_t(1 + added_ids.size()));
    QCOMPARE(multi.member_monitors().size(), std::size_t(1 + added_ids.size()));
    QVERIFY(multi.add_monitors(protocol::parse_json_text(given.toStdString())).empty());
}

void TcpTransportTest::addMonitorsWhileRunningStartsTheNewMember()
{
    TestMonitor a;
    TestMonitor b;
    Record record;
    MultiTCPAgentTransport multi(Json::array({target("mon-a", a.port())}), "lab-pc-07", "", {}, 60, quick_options(),
                                 0.02);
    wire(multi, record);
    multi.start();
    auto peer_a = a.accept_hello();
    QVERIFY(peer_a);
    const Json added = multi.add_monitors(Json::array({target("mon-b", b.port())}));
    QCOMPARE(added.size(), std::size_t(1));
    auto peer_b = b.accept_hello();
    QVERIFY(peer_b);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);
    QCOMPARE(protocol::string_or(record.connected_list()[1], "id"), std::string("mon-b"));
}

void TcpTransportTest::sendToMonitorTakesTheFirstMemberWithTheId()
{
    TestMonitor first;
    TestMonitor second;
    Record record;
    MultiTCPAgentTransport multi(
        Json::array({target("twin", first.port()), target("twin", second.port()), target("offline", closed_port())}),
        "lab-pc-07", "", {}, 60, quick_options(), 0.02);
    wire(multi, record);
    multi.start();
    auto peer_1 = first.accept_hello();
    auto peer_2 = second.accept_hello();
    QVERIFY(peer_1 && peer_2);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);

    QVERIFY(multi.send_to_monitor(Json("twin"), protocol::reply("cmd-1", "lab-pc-07", true)));
    auto got = peer_1->next();
    QVERIFY(got);
    QCOMPARE(protocol::string_or(*got, "id"), std::string("cmd-1"));
    QVERIFY(!multi.send_to_monitor(Json(""), protocol::reply("cmd-2", "lab-pc-07", true)));
    QVERIFY(!multi.send_to_monitor(Json(nullptr), protocol::reply("cmd-3", "lab-pc-07", true)));
    QVERIFY(!multi.send_to_monitor(Json{{"id", "nobody"}}, protocol::reply("cmd-4", "lab-pc-07", true)));
    QVERIFY(!multi.send_to_monitor(Json{{"id", "offline"}}, protocol::reply("cmd-5", "lab-pc-07", true)));
    // The second twin saw none of these.
    QVERIFY(multi.send(protocol::status("lab-pc-07", Json::object())));
    QCOMPARE(protocol::string_or(*peer_2->next(), "type"), std::string("status"));
}

void TcpTransportTest::multiStopClosesMembersWithoutReports()
{
    TestMonitor a;
    TestMonitor b;
    Record record;
    MultiTCPAgentTransport multi(Json::array({target("mon-a", a.port()), target("mon-b", b.port())}), "lab-pc-07", "",
                                 {}, 60, quick_options(), 0.02);
    wire(multi, record);
    multi.start();
    auto peer_a = a.accept_hello();
    auto peer_b = b.accept_hello();
    QVERIFY(peer_a && peer_b);
    QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), 2, 5000);
    multi.stop();
    QVERIFY(!multi.connected());
    QVERIFY(peer_a->wait_closed());
    QVERIFY(peer_b->wait_closed());
    QCOMPARE(record.disconnected_count(), 0);
    QVERIFY(!multi.send(protocol::status("lab-pc-07", Json::object())));
}

void TcpTransportTest::destroyingFromOwnCallbackEndsWithAMessage_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::newRow("listener") << "listener"
                              << "AgentTCPListener destroyed from one of its own callbacks";
    QTest::newRow("transport") << "transport"
                               << "TCPAgentTransport destroyed from one of its own callbacks";
    QTest::newRow("multi") << "multi"
                           << "MultiTCPAgentTransport destroyed from one of its own callbacks";
}

void TcpTransportTest::destroyingFromOwnCallbackEndsWithAMessage()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_TRANSPORT_TEST_CHILD"), scenario);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray errors = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
}

namespace {

// Destroys a transport from inside its own callback: the process must end with the message
// before any freed memory is touched.
int run_destruction_child(const QString& scenario)
{
    TestMonitor monitor;
    if (scenario == "listener") {
        auto* listener = new agent::AgentTCPListener("127.0.0.1", 0, "pc", "device", "1", {}, "child-token");
        listener->on_connected = [listener](const Json&) { delete listener; };
        listener->start();
        auto peer = Peer::connect(listener->port());
        peer->send(protocol::hello("console", std::nullopt, {"monitor"}, std::string("child-token")));
        peer->wait_closed(30000);
    } else if (scenario == "transport") {
        auto* transport = new TCPAgentTransport("127.0.0.1", monitor.port(), "pc", "", {}, "", 5, 60);
        transport->on_message = [transport](const Json&) { delete transport; };
        transport->start();
        auto peer = monitor.accept_hello();
        peer->send(protocol::status("console", Json::object()));
        peer->wait_closed(30000);
    } else {
        auto* multi = new MultiTCPAgentTransport(Json::array({target("m1", monitor.port())}), "pc");
        multi->on_message = [multi](const Json&) { delete multi; };
        multi->start();
        auto peer = monitor.accept_hello();
        peer->send(protocol::status("console", Json::object()));
        peer->wait_closed(30000);
    }
    return 0;
}

} // namespace

void TcpTransportTest::windowsNeverWaitForAMonitorThatStopsReading_data()
{
    QTest::addColumn<bool>("listen");
    QTest::newRow("listen-mode") << true;
    QTest::newRow("connect-mode") << false;
}

// The test thread plays the agent's windows: it raises an event every millisecond while one of two
// monitors has stopped reading. The raises return without that monitor reading, a 10 ms timer on
// the same thread keeps ticking, the monitor is dropped and reported once its queue passes the
// bound, and the other monitor receives every event.
void TcpTransportTest::windowsNeverWaitForAMonitorThatStopsReading()
{
    QFETCH(bool, listen);
    constexpr int SEND_TIMEOUT_MS = 60000; // far beyond the test: only the bound may cut the monitor off
    constexpr std::size_t BOUND = 256u << 10;
    Record record;
    std::unique_ptr<agent::AgentTCPListener> listener;
    std::unique_ptr<MultiTCPAgentTransport> multi;
    std::unique_ptr<TestMonitor> deaf_monitor, good_monitor;
    std::unique_ptr<Peer> deaf, good;
    std::function<bool(const Json&)> raise;
    if (listen) {
        agent::ListenerOptions o;
        o.send_timeout_ms = SEND_TIMEOUT_MS;
        o.max_queued_bytes = BOUND;
        listener = std::make_unique<agent::AgentTCPListener>("127.0.0.1", 0, "lab-pc-07", "", "",
                                                             std::vector<std::string>{}, "lab-token", o);
        listener->on_connected = [&record](const Json& v) { record.connected(v); };
        listener->on_disconnected = [&record](const Json& v) { record.disconnected(v); };
        listener->on_error = [&record](const std::string& e) { record.error(e); };
        listener->start();
        for (auto* peer : {&deaf, &good}) {
            *peer = Peer::connect(listener->port());
            Json hello = protocol::hello("console-pc", std::nullopt, {"monitor"}, std::string("lab-token"));
            hello["monitor_id"] = peer == &deaf ? "deaf" : "good";
            (*peer)->send(hello);
            QTRY_COMPARE_WITH_TIMEOUT(record.connected_count(), peer == &deaf ? 1 : 2, 5000);
        }
        raise = [&](const Json& m) { return listener->send(m); };
    } else {
        TransportOptions o = quick_options();
        o.send_timeout_ms = SEND_TIMEOUT_MS;
        o.max_queued_bytes = BOUND;
        deaf_monitor = std::make_unique<TestMonitor>();
        good_monitor = std::make_unique<TestMonitor>();
        multi = std::make_unique<MultiTCPAgentTransport>(
            Json::array({target("deaf", deaf_monitor->port()), target("good", good_monitor->port())}), "lab-pc-07", "",
            std::vector<std::string>{}, 60, o, 0.02);
        wire(*multi, record);
        multi->start();
        deaf = deaf_monitor->accept_hello();
        good = good_monitor->accept_hello();
        QVERIFY(deaf && good);
        raise = [&](const Json& m) { return multi->send(m); };
    }
    QTRY_VERIFY_WITH_TIMEOUT(listen ? listener->connected() : multi->connected(), 5000);

    // The good monitor reads on a thread of its own; the deaf one never reads again.
    std::atomic<int> good_seen{0};
    std::atomic<bool> reading{true};
    std::thread good_reader([&] {
        while (reading.load()) {
            auto m = good->next(100);
            if (m && protocol::string_or(*m, "type") == "event")
                good_seen.store((*m)["data"].value("seq", 0));
        }
    });
    // Ended however the test ends.
    struct Join {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Join()
        {
            flag.store(false);
            thread.join();
        }
    } join{reading, good_reader};

    std::string order; // "R" for each raise, "T" for each tick, in the order the thread ran them
    int raised = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { order += 'T'; });
    tick.start(10);
    QTimer raiser;
    connect(&raiser, &QTimer::timeout, this, [&] {
        ++raised;
        raise(protocol::event("lab-pc-07", "blocked_app", Json{{"seq", raised}, {"pad", std::string(16000, 'p')}}));
        order += 'R';
        if (record.disconnected_count() == 1 && raised > 100)
            raiser.stop();
    });
    raiser.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(!raiser.isActive(), 20000);
    tick.stop();

    const auto first = order.find('R');
    QVERIFY(order.find('T', first) < order.rfind('R'));
    QCOMPARE(protocol::string_or(record.disconnected_list().at(0), "id"), std::string("deaf"));
    bool reported = false;
    for (const auto& e : record.errors())
        reported =
            reported || (e.find("send failed: ") != std::string::npos && e.find("not reading") != std::string::npos);
    QVERIFY2(reported, testing::joined(record.errors()).c_str());
    QTRY_COMPARE_WITH_TIMEOUT(good_seen.load(), raised, 5000);
    QVERIFY(listen ? listener->connected() : multi->connected());
}

int main(int argc, char** argv)
{
    const QString scenario = qEnvironmentVariable("TARNWICK_TRANSPORT_TEST_CHILD");
    if (!scenario.isEmpty())
        return run_destruction_child(scenario);
    QCoreApplication app(argc, argv);
    TcpTransportTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_tcp_transport.moc"
