#include <QtTest>

#include "protocol/handshake.h"
#include "protocol/json_text.h"

using namespace tarnwick;
using namespace tarnwick::protocol;

class TestHandshake : public QObject {
    Q_OBJECT
private slots:
    void tokenRule_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("empty-config-no-token") << ""
                                               << R"({"type":"hello"})" << true;
        QTest::newRow("empty-config-any-token") << ""
                                                << R"({"type":"hello","auth_token":"whatever"})" << true;
        QTest::newRow("match") << "s3cret"
                               << R"({"auth_token":"s3cret"})" << true;
        QTest::newRow("absent") << "s3cret"
                                << R"({"type":"hello"})" << false;
        QTest::newRow("null") << "s3cret"
                              << R"({"auth_token":null})" << false;
        QTest::newRow("last-char-differs") << "s3cret"
                                           << R"({"auth_token":"s3cres"})" << false;
        QTest::newRow("prefix") << "s3cret"
                                << R"({"auth_token":"s3cre"})" << false;
        QTest::newRow("longer") << "s3cret"
                                << R"({"auth_token":"s3cretX"})" << false;
        QTest::newRow("number") << "123"
                                << R"({"auth_token":123})" << false;
        QTest::newRow("non-ascii-match") << "gr\u00fc\u00df"
                                         << R"({"auth_token":"gr\u00fc\u00df"})" << true;
        QTest::newRow("non-ascii-differs") << "gr\u00fc\u00df"
                                           << R"({"auth_token":"gruss"})" << false;
    }
    void tokenRule()
    {
        QFETCH(QString, configured);
        QFETCH(QString, message);
        QFETCH(bool, admitted);
        QCOMPARE(token_authorized(configured.toStdString(), Json::parse(message.toStdString())), admitted);
    }

    void refusalMessages()
    {
        Json failed = auth_failed_error(Json{{"type", "hello"}, {"id", "hello-42"}});
        QCOMPARE(failed.value("id", ""), std::string("hello-42"));
        QCOMPARE(failed.value("code", ""), std::string("AUTH_FAILED"));
        QCOMPARE(failed.value("message", ""), std::string("Authentication failed"));
        QCOMPARE(failed.value("ok", true), false);

        Json anonymous = auth_failed_error(Json{{"type", "hello"}});
        QVERIFY(QString::fromStdString(anonymous.value("id", "")).startsWith("error-"));

        Json required = auth_required_error(AGENT_AUTH_REQUIRED_TEXT);
        QCOMPARE(required.value("code", ""), std::string("AUTH_REQUIRED"));
        QCOMPARE(required.value("message", ""), std::string("Monitor must authenticate first"));
        QVERIFY(QString::fromStdString(required.value("id", "")).startsWith("error-"));
    }

    void requestWord_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << QByteArray("TARNWICK_TCP_DISCOVER") << true;
        QTest::newRow("line-feed") << QByteArray("TARNWICK_TCP_DISCOVER\n") << true;
        QTest::newRow("blanks") << QByteArray("  TARNWICK_TCP_DISCOVER \r\n") << true;
        QTest::newRow("invalid-byte-dropped") << QByteArray("TARNWICK_TCP_DISCOVER\xff") << true;
        QTest::newRow("lower-case") << QByteArray("tarnwick_tcp_discover") << false;
        QTest::newRow("json") << QByteArray(R"({"type":"TARNWICK_TCP_DISCOVER"})") << false;
        QTest::newRow("extra-word") << QByteArray("TARNWICK_TCP_DISCOVER please") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void requestWord()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, matches);
        QCOMPARE(is_discovery_request(datagram.toStdString()), matches);
    }

    void announcementBytes()
    {
        const std::string bytes = discovery_announcement("mon-1", "Lab \xc3\xa9", "192.0.2.7", 9001);
        QCOMPARE(
            QByteArray::fromStdString(bytes),
            QByteArray(
                R"({"type": "TARNWICK_TCP_SERVER", "server_id": "mon-1", "server_name": "Lab \u00e9", "host": "192.0.2.7", "port": 9001})"));
    }

    void announcementParsing_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("full") << QByteArray(R"({"type": "TARNWICK_TCP_SERVER", "host": "10.1.1.1", "port": 9100})")
                              << true << "10.1.1.1" << 9100;
        QTest::newRow("no-host") << QByteArray(R"({"type": "TARNWICK_TCP_SERVER", "port": 9100})") << true
                                 << "127.0.0.1" << 9100;
        QTest::newRow("empty-host-port-0")
            << QByteArray(R"({"type":"TARNWICK_TCP_SERVER","host":"","port":0})") << true << "127.0.0.1" << 9001;
        QTest::newRow("port-null") << QByteArray(R"({"type":"TARNWICK_TCP_SERVER","port":null})") << true << "127.0.0.1"
                                   << 9001;
        QTest::newRow("port-out-of-range")
            << QByteArray(R"({"type":"TARNWICK_TCP_SERVER","port":70000})") << true << "127.0.0.1" << 9001;
        QTest::newRow("wrong-type") << QByteArray(R"({"type":"OTHER","host":"x"})") << false << "" << 0;
        QTest::newRow("array") << QByteArray(R"(["TARNWICK_TCP_SERVER"])") << false << "" << 0;
        QTest::newRow("not-json") << QByteArray("TARNWICK_TCP_SERVER") << false << "" << 0;
        QTest::newRow("bad-utf8") << QByteArray("{\"type\":\"TARNWICK_TCP_SERVER\",\"host\":\"\xff\"}") << false << ""
                                  << 0;
    }
    void announcementParsing()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, kept);
        QFETCH(QString, host);
        QFETCH(int, port);
        auto a = parse_announcement(datagram.toStdString(), "127.0.0.1");
        QCOMPARE(a.has_value(), kept);
        if (a) {
            QCOMPARE(QString::fromStdString(a->host), host);
            QCOMPARE(a->port, port);
        }
    }

    void constantTimeEquality()
    {
        QVERIFY(constant_time_equals("", ""));
        QVERIFY(constant_time_equals("abc", "abc"));
        QVERIFY(!constant_time_equals("abc", "abd"));
        QVERIFY(!constant_time_equals("abc", "ab"));
        QVERIFY(!constant_time_equals("", "a"));
        QVERIFY(!constant_time_equals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
    }
};

QTEST_GUILESS_MAIN(TestHandshake)
#include "tst_handshake.moc"
