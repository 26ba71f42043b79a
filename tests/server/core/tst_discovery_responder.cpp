#include <QtTest>

#include <atomic>
#include <mutex>

#include "platform/socket.h"
#include "server/core/discovery_responder.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {
constexpr int WAIT_MS = 10000;
const std::string WORD = "TARNWICK_TCP_DISCOVER";

DiscoveryResponderOptions on_loopback()
{
    DiscoveryResponderOptions options;
    options.bind_host = "127.0.0.1";
    return options;
}

// One datagram to the responder and the answer, if any, within the time.
std::optional<std::string> ask(const DiscoveryResponder& responder, const std::string& datagram,
                               int timeout_ms = WAIT_MS)
{
    auto client = platform::UdpSocket::bind("127.0.0.1", 0);
    client->send_to(datagram, "127.0.0.1", responder.discovery_port());
    auto answer = client->receive(4096, timeout_ms);
    client->close();
    if (!answer)
        return std::nullopt;
    return answer->data;
}
} // namespace

class TestDiscoveryResponder : public QObject {
    Q_OBJECT
private slots:
    void answersOnlyTheRequestWord_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("answered");
        QTest::newRow("word") << QByteArray("TARNWICK_TCP_DISCOVER") << true;
        QTest::newRow("word-and-line-feed") << QByteArray("TARNWICK_TCP_DISCOVER\n") << true;
        QTest::newRow("word-and-crlf") << QByteArray("TARNWICK_TCP_DISCOVER\r\n") << true;
        QTest::newRow("word-in-blanks") << QByteArray("  TARNWICK_TCP_DISCOVER \t") << true;
        QTest::newRow("word-and-invalid-utf8") << QByteArray("TARNWICK_TCP_DISCOVER\xff") << true;
        QTest::newRow("lower-case") << QByteArray("tarnwick_tcp_discover") << false;
        QTest::newRow("json") << QByteArray("{\"type\": \"TARNWICK_TCP_DISCOVER\"}") << false;
        QTest::newRow("answer-word") << QByteArray("TARNWICK_TCP_SERVER") << false;
        QTest::newRow("word-twice") << QByteArray("TARNWICK_TCP_DISCOVER TARNWICK_TCP_DISCOVER") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void answersOnlyTheRequestWord()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, answered);
        DiscoveryResponder responder(9001, 0, "Lab", "monitor-1", on_loopback());
        responder.start();
        auto asker = platform::UdpSocket::bind("127.0.0.1", 0);
        asker->send_to(datagram.toStdString(), "127.0.0.1", responder.discovery_port());
        // Datagrams are handled in order: once a later asker has its answer, the first asker's
        // answer, if there is one, is already waiting.
        QVERIFY(ask(responder, WORD));
        const auto got = asker->receive(4096, 100);
        QCOMPARE(got.has_value(), answered);
        asker->close();
    }

    void announcementHasTheExactBytes()
    {
        DiscoveryResponder responder(9123, 0, "Lab \xc3\x9c Console", "monitor-0a1b2c3d4e5f", on_loopback());
        responder.start();
        const auto answer = ask(responder, WORD + "\n");
        QVERIFY(answer);
        QCOMPARE(*answer, std::string(R"({"type": "TARNWICK_TCP_SERVER", "server_id": "monitor-0a1b2c3d4e5f", )"
                                      R"("server_name": "Lab \u00dc Console", "host": "127.0.0.1", "port": 9123})"));
    }

    void defaultsAndAnnouncedPort()
    {
        DiscoveryResponder plain;
        QCOMPARE(plain.server_name(), std::string("Tarnwick TCP"));
        QCOMPARE(plain.server_id(), std::string());
        QCOMPARE(plain.tcp_port(), 9001);
        QCOMPARE(plain.discovery_port(), 9002);
        QVERIFY(!plain.is_running());

        // A server that learns its port only once it listens passes it on before answers go out.
        DiscoveryResponder responder(0, 0, "Tarnwick TCP", "", on_loopback());
        responder.set_tcp_port(40123);
        responder.start();
        QCOMPARE(*ask(responder, WORD),
                 std::string(R"({"type": "TARNWICK_TCP_SERVER", "server_id": "", "server_name": "Tarnwick TCP", )"
                             R"("host": "127.0.0.1", "port": 40123})"));
    }

    void failedAnswerIsReportedAndAnsweringGoesOn()
    {
        auto options = on_loopback();
        std::atomic<int> calls{0};
        options.addresses.toward = [&calls](const std::string& asker) -> std::optional<std::string> {
            if (calls++ == 0)
                throw platform::SocketError("Network is unreachable");
            return asker;
        };
        DiscoveryResponder responder(9001, 0, "Lab", "", options);
        std::mutex mutex;
        std::vector<std::string> errors;
        responder.on_error = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
        };
        responder.start();
        auto first = platform::UdpSocket::bind("127.0.0.1", 0);
        first->send_to(WORD, "127.0.0.1", responder.discovery_port());
        QVERIFY(ask(responder, WORD));
        QVERIFY(!first->receive(4096, 100));
        first->close();
        QVERIFY(responder.is_running());
        std::lock_guard lock(mutex);
        QCOMPARE(errors.size(), std::size_t(1));
        QVERIFY2(errors[0].find("Network is unreachable") != std::string::npos, errors[0].c_str());
        QVERIFY2(errors[0].find("127.0.0.1:") != std::string::npos, errors[0].c_str());
    }

    void stopEndsAnsweringAndStartAnswersAgain()
    {
        DiscoveryResponder responder(9001, 0, "Lab", "", on_loopback());
        responder.start();
        responder.start(); // nothing while running
        QVERIFY(ask(responder, WORD));
        responder.stop();
        QVERIFY(!responder.is_running());
        responder.stop();
        responder.start();
        QVERIFY(responder.is_running());
        QVERIFY(ask(responder, WORD));
    }

    void announceAddressPrefersARealAddress_data()
    {
        QTest::addColumn<QString>("toward");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("route-toward-the-asker")
            << "10.1.2.3" << QStringList{"127.0.1.1"} << QStringList{"10.9.9.9"} << "10.1.2.3";
        QTest::newRow("loopback-asker-gets-loopback")
            << "127.0.0.1" << QStringList{"192.168.5.20"} << QStringList{} << "127.0.0.1";
        QTest::newRow("no-route-host-name-has-a-real-address")
            << "" << QStringList{"127.0.1.1", "192.168.5.20"} << QStringList{"10.9.9.9"} << "192.168.5.20";
        QTest::newRow("no-route-host-name-only-loopback")
            << "" << QStringList{"127.0.1.1"} << QStringList{"10.20.0.7"} << "10.20.0.7";
        QTest::newRow("unspecified-route-is-no-route")
            << "0.0.0.0" << QStringList{"192.168.5.20"} << QStringList{} << "192.168.5.20";
        QTest::newRow("nothing-better-than-the-host-name")
            << "" << QStringList{"127.0.1.1"} << QStringList{} << "127.0.1.1";
        QTest::newRow("nothing-at-all") << "" << QStringList{} << QStringList{} << "127.0.0.1";
    }

    void announceAddressPrefersARealAddress()
    {
        QFETCH(QString, toward);
        QFETCH(QStringList, hosts);
        QFETCH(QStringList, interfaces);
        QFETCH(QString, expected);
        auto list = [](const QStringList& l) {
            std::vector<std::string> out;
            for (const auto& s : l)
                out.push_back(s.toStdString());
            return out;
        };
        AddressSources sources;
        std::string asked;
        sources.toward = [&](const std::string& asker) -> std::optional<std::string> {
            asked = asker;
            if (toward.isEmpty())
                return std::nullopt;
            return toward.toStdString();
        };
        sources.host_addresses = [&] { return list(hosts); };
        sources.interface_addresses = [&] { return list(interfaces); };
        QCOMPARE(announce_address("10.1.0.44", sources), expected.toStdString());
        QCOMPARE(asked, std::string("10.1.0.44"));
    }

    void bindAddressFollowsTheServer_data()
    {
        QTest::addColumn<QString>("server_host");
        QTest::addColumn<QString>("bind_host");
        QTest::newRow("all-interfaces") << "0.0.0.0"
                                        << "0.0.0.0";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "127.0.0.1";
        QTest::newRow("other-loopback") << "127.0.0.2"
                                        << "127.0.0.2";
        QTest::newRow("one-interface") << "192.168.1.5"
                                       << "0.0.0.0";
    }

    void bindAddressFollowsTheServer()
    {
        QFETCH(QString, server_host);
        QFETCH(QString, bind_host);
        QCOMPARE(discovery_bind_host(server_host.toStdString()), bind_host.toStdString());
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryResponder)
#include "tst_discovery_responder.moc"
