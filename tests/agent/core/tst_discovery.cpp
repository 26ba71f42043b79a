#include <QtTest>

#include <atomic>
#include <thread>

#include "agent/core/discovery.h"
#include "platform/socket.h"
#include "protocol/handshake.h"
#include "protocol/json_text.h"

using namespace tarnwick;
using agent::DiscoveryEndpoint;
using agent::DiscoveryOptions;
using agent::InterfaceAddress;

namespace {

// A console stand-in on a loopback UDP port: answers every request word with a scripted list of
// datagrams sent back to the asker.
class Responder {
public:
    explicit Responder(std::vector<std::string> answers)
        : socket_(platform::UdpSocket::bind("127.0.0.1", 0)), answers_(std::move(answers))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Responder()
    {
        stop_ = true;
        socket_->shutdown();
        thread_.join();
        socket_->close();
    }
    int port() const { return socket_->port(); }
    int requests() const { return requests_.load(); }
    int others() const { return others_.load(); }

private:
    void run()
    {
        while (!stop_) {
            std::optional<platform::Datagram> d;
            try {
                d = socket_->receive(2048, 50);
            } catch (const platform::SocketError&) {
                return;
            }
            if (!d)
                continue;
            if (!protocol::is_discovery_request(d->data)) {
                ++others_;
                continue;
            }
            for (const auto& answer : answers_)
                socket_->send_to(answer, d->address, d->port);
            ++requests_;
        }
    }

    platform::UdpSocketPtr socket_;
    std::vector<std::string> answers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> others_{0};
    std::thread thread_;
};

DiscoveryOptions loopback_options()
{
    DiscoveryOptions o;
    o.endpoints = std::vector<DiscoveryEndpoint>{{"127.0.0.1", "127.0.0.1"}};
    o.fallback = {"127.0.0.1", "127.0.0.1"};
    o.receive_timeout_ms = 100;
    return o;
}

std::string announcement(const std::string& id, const std::string& name, const std::string& host, int port)
{
    return protocol::discovery_announcement(id, name, host, port);
}

} // namespace

class DiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void endpointsFromInterfaces_data();
    void endpointsFromInterfaces();
    void answers_data();
    void answers();
    void searchKeepsFirstSeenOrderAndLastAnswerPerKey();
    void silentSearchEndsAndZeroAttemptsSendNothing();
    void portOutOfRangeIsRefused_data();
    void portOutOfRangeIsRefused();
};

void DiscoveryTest::endpointsFromInterfaces_data()
{
    QTest::addColumn<bool>("has_list");
    QTest::addColumn<QStringList>("interfaces"); // address|netmask|broadcast
    QTest::addColumn<QStringList>("expected");   // local>broadcast after the limited broadcast

    QTest::newRow("no-interface-list") << false << QStringList{} << QStringList{};
    QTest::newRow("empty-interface-list") << true << QStringList{} << QStringList{};
    QTest::newRow("reported-broadcast") << true << QStringList{"192.168.1.20|255.255.255.0|192.168.1.255"}
                                        << QStringList{"192.168.1.20>192.168.1.255"};
    QTest::newRow("broadcast-from-netmask")
        << true << QStringList{"10.2.3.4|255.255.0.0|"} << QStringList{"10.2.3.4>10.2.255.255"};
    QTest::newRow("no-netmask-no-broadcast-skipped") << true << QStringList{"10.2.3.4||"} << QStringList{};
    QTest::newRow("unusable-addresses-skipped")
        << true
        << QStringList{"127.0.0.1|255.0.0.0|", "169.254.7.7|255.255.0.0|169.254.255.255", "224.0.0.5|255.255.255.0|",
                       "0.0.0.0|0.0.0.0|",     "not-an-address|255.255.255.0|",           "|255.255.255.0|"}
        << QStringList{};
    QTest::newRow("repeats-dropped-order-kept")
        << true
        << QStringList{"172.16.5.1|255.255.255.0|", "10.0.0.7|255.0.0.0|10.255.255.255", "172.16.5.1|255.255.255.0|"}
        << QStringList{"172.16.5.1>172.16.5.255", "10.0.0.7>10.255.255.255"};
}

void DiscoveryTest::endpointsFromInterfaces()
{
    QFETCH(bool, has_list);
    QFETCH(QStringList, interfaces);
    QFETCH(QStringList, expected);

    std::optional<std::vector<InterfaceAddress>> list;
    if (has_list) {
        list.emplace();
        for (const auto& row : interfaces) {
            const auto parts = row.split('|');
            list->push_back({parts[0].toStdString(), parts[1].toStdString(), parts[2].toStdString()});
        }
    }
    std::vector<DiscoveryEndpoint> want{{"", "255.255.255.255"}};
    for (const auto& row : expected) {
        const auto parts = row.split('>');
        want.push_back({parts[0].toStdString(), parts[1].toStdString()});
    }
    const auto got = agent::discovery_endpoints(list);
    QCOMPARE(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].local_address, want[i].local_address);
        QCOMPARE(got[i].broadcast_address, want[i].broadcast_address);
    }
}

void DiscoveryTest::answers_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("expected"); // the discovered monitor, or empty when ignored

    const QByteArray head = R"({"type":"TARNWICK_TCP_SERVER","server_id":"m1","server_name":"Room 4")";
    QTest::newRow("full-announcement")
        << QByteArray::fromStdString(announcement("m1", "Room 4", "10.0.0.9", 9005))
        << QByteArray(R"({"server_id":"m1","host":"10.0.0.9","port":9005,"server_name":"Room 4"})");
    QTest::newRow("no-host-takes-source") << head + R"(,"port":9005})"
                                          << QByteArray(R"({"server_id":"m1","host":"127.0.0.1","port":9005,)"
                                                        R"("server_name":"Room 4"})");
    QTest::newRow("empty-host-takes-source") << head + R"(,"host":"","port":9005})"
                                             << QByteArray(R"({"server_id":"m1","host":"127.0.0.1","port":9005,)"
                                                           R"("server_name":"Room 4"})");
    QTest::newRow("port-zero") << head + R"(,"host":"h","port":0})"
                               << QByteArray(R"({"server_id":"m1","host":"h","port":9001,"server_name":"Room 4"})");
    QTest::newRow("port-null") << head + R"(,"host":"h","port":null})"
                               << QByteArray(R"({"server_id":"m1","host":"h","port":9001,"server_name":"Room 4"})");
    QTest::newRow("port-missing") << head + R"(,"host":"h"})"
                                  << QByteArray(R"({"server_id":"m1","host":"h","port":9001,"server_name":"Room 4"})");
    QTest::newRow("port-as-number-text") << head + R"(,"host":"h","port":" 9010 "})"
                                         << QByteArray(
                                                R"({"server_id":"m1","host":"h","port":9010,"server_name":"Room 4"})");
    QTest::newRow("missing-id-and-name") << QByteArray(R"({"type":"TARNWICK_TCP_SERVER","host":"h","port":9002})")
                                         << QByteArray(R"({"server_id":"","host":"h","port":9002,"server_name":""})");
    QTest::newRow("non-ascii-name")
        << QByteArray::fromStdString(announcement("m2", "Salle \xc3\xa9t\xc3\xa9", "h", 9001))
        << QByteArray(R"({"server_id":"m2","host":"h","port":9001,"server_name":"Salle \u00e9t\u00e9"})");
    QTest::newRow("port-is-a-word") << head + R"(,"host":"h","port":"ninety"})" << QByteArray();
    QTest::newRow("port-as-plain-number-text")
        << head + R"(,"host":"h","port":"9100"})"
        << QByteArray(R"({"server_id":"m1","host":"h","port":9100,"server_name":"Room 4"})");
    QTest::newRow("port-as-whole-float") << head + R"(,"host":"h","port":9100.0})"
                                         << QByteArray(
                                                R"({"server_id":"m1","host":"h","port":9100,"server_name":"Room 4"})");
    QTest::newRow("port-out-of-range") << head + R"(,"host":"h","port":70000})" << QByteArray();
    QTest::newRow("port-text-out-of-range") << head + R"(,"host":"h","port":"70000"})" << QByteArray();
    QTest::newRow("port-negative") << head + R"(,"host":"h","port":-5})" << QByteArray();
    QTest::newRow("port-is-true") << head + R"(,"host":"h","port":true})" << QByteArray();
    QTest::newRow("json-array") << QByteArray("[1,2,3]") << QByteArray();
    QTest::newRow("json-text") << QByteArray("\"TARNWICK_TCP_SERVER\"") << QByteArray();
    QTest::newRow("invalid-utf8") << QByteArray(R"({"type":"TARNWICK_TCP_SERVER","server_id":")") +
                                         QByteArray("\xff\xfe") + QByteArray(R"("})")
                                  << QByteArray();
    QTest::newRow("other-type") << QByteArray(R"({"type":"TARNWICK_TCP_AGENT","host":"h","port":9001})")
                                << QByteArray();
    QTest::newRow("no-type") << QByteArray(R"({"host":"h","port":9001})") << QByteArray();
    QTest::newRow("request-word") << QByteArray("TARNWICK_TCP_DISCOVER") << QByteArray();
    QTest::newRow("bare-response-word") << QByteArray("TARNWICK_TCP_SERVER") << QByteArray();
    QTest::newRow("invalid-utf8-host") << QByteArray("{\"type\":\"TARNWICK_TCP_SERVER\",\"host\":\"\xff\"}")
                                       << QByteArray();
    QTest::newRow("nul-tail") << QByteArray::fromStdString(announcement("m1", "Room 4", "10.0.0.9", 9005) +
                                                           std::string(1, '\0') + "junk")
                              << QByteArray();
}

void DiscoveryTest::answers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, expected);

    const auto got = agent::parse_discovery_answer(datagram.toStdString(), "127.0.0.1");
    if (expected.isEmpty()) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QCOMPARE(QByteArray::fromStdString(protocol::to_wire_text(*got)), expected);
}

void DiscoveryTest::searchKeepsFirstSeenOrderAndLastAnswerPerKey()
{
    Responder responder({
        "[1,2,3]",
        "\"just text\"",
        std::string("\xff\xfe\xfd"),
        R"({"type":"TARNWICK_TCP_SERVER","server_id":"x","host":"h","port":"word"})",
        announcement("mon-a", "Room A", "10.0.0.1", 9001),
        announcement("mon-b", "Room B", "10.0.0.3", 9001),
        announcement("mon-a", "Room A", "10.0.0.2", 9001),
        announcement("", "Nameless", "10.0.0.4", 9001),
        announcement("", "Nameless", "10.0.0.5", 9001),
        R"({"type":"TARNWICK_TCP_SERVER","server_id":"mon-c","server_name":"Room C","port":0})",
    });
    const Json found = agent::discover_servers(responder.port(), 2.0, 2, loopback_options());
    QCOMPARE(responder.requests(), 2);
    QCOMPARE(responder.others(), 0);

    const Json expected =
        protocol::parse_json_text(R"([{"server_id":"mon-a","host":"10.0.0.2","port":9001,"server_name":"Room A"},)"
                                  R"({"server_id":"mon-b","host":"10.0.0.3","port":9001,"server_name":"Room B"},)"
                                  R"({"server_id":"","host":"10.0.0.4","port":9001,"server_name":"Nameless"},)"
                                  R"({"server_id":"","host":"10.0.0.5","port":9001,"server_name":"Nameless"},)"
                                  R"({"server_id":"mon-c","host":"127.0.0.1","port":9001,"server_name":"Room C"}])");
    QCOMPARE(QString::fromStdString(protocol::to_wire_text(found)),
             QString::fromStdString(protocol::to_wire_text(expected)));

    const Json first = agent::discover_server(responder.port(), 2.0, 1, loopback_options());
    QCOMPARE(first, expected[0]);
}

void DiscoveryTest::silentSearchEndsAndZeroAttemptsSendNothing()
{
    // A socket that receives the requests and never answers.
    auto silent = platform::UdpSocket::bind("127.0.0.1", 0);
    const Json found = agent::discover_servers(silent->port(), 30.0, 2, loopback_options());
    QVERIFY(found.empty());
    for (int i = 0; i < 2; ++i) {
        auto request = silent->receive(2048, 2000);
        QVERIFY(request);
        QCOMPARE(request->data, std::string("TARNWICK_TCP_DISCOVER"));
        QCOMPARE(request->address, std::string("127.0.0.1"));
    }
    QVERIFY(!silent->receive(2048, 0));

    QVERIFY(agent::discover_servers(silent->port(), 1.0, 0, loopback_options()).empty());
    QVERIFY(agent::discover_server(silent->port(), 1.0, 0, loopback_options()).is_null());
    QVERIFY(!silent->receive(2048, 0));
    silent->close();
}

void DiscoveryTest::portOutOfRangeIsRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("too-high") << 65536;
}

void DiscoveryTest::portOutOfRangeIsRefused()
{
    QFETCH(int, port);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, agent::discover_servers(port, 1.0, 1, loopback_options()));
}

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
