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
                                               << R"({"type":"hello"})" << false;
        QTest::newRow("empty-config-any-token") << ""
                                                << R"({"type":"hello","auth_token":"whatever"})" << false;
        QTest::newRow("empty-config-empty-token") << ""
                                                  << R"({"type":"hello","auth_token":""})" << false;
        QTest::newRow("empty-config-null-token") << ""
                                                 << R"({"type":"hello","auth_token":null})" << false;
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
        QTest::newRow("number-read-as-its-digits") << "123"
                                                   << R"({"auth_token":123})" << true;
        QTest::newRow("number-differs") << "123"
                                        << R"({"auth_token":124})" << false;
        QTest::newRow("number-with-fraction") << "123"
                                              << R"({"auth_token":123.5})" << false;
        QTest::newRow("boolean") << "true"
                                 << R"({"auth_token":true})" << true;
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
        Json empty_id = auth_failed_error(Json{{"type", "hello"}, {"id", ""}});
        QVERIFY(QString::fromStdString(empty_id.value("id", "")).startsWith("error-"));

        // An id that is not text comes back as it came.
        Json numeric = auth_failed_error(Json{{"type", "hello"}, {"id", 42}});
        QCOMPARE(numeric.at("id"), Json(42));
        Json listed = auth_failed_error(Json{{"type", "discovery_request"}, {"id", Json::array({1, "a"})}});
        QCOMPARE(listed.at("id"), Json::array({1, "a"}));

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
