#include <QRegularExpression>
#include <QtTest>

#include <set>

#include "protocol/errors.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"

using namespace tarnwick;
using namespace tarnwick::protocol;

namespace {

// Wire text with the fresh id and time replaced, so key order and values compare exactly.
QString shape(Json m)
{
    if (m.contains("sent_at"))
        m["sent_at"] = "T";
    return QString::fromStdString(to_wire_text(m));
}

QString with_fresh_id(Json m, const char* prefix)
{
    const std::string id = m.value("id", "");
    const QRegularExpression re(QStringLiteral("^%1-[0-9a-f]{32}$").arg(prefix));
    if (!re.match(QString::fromStdString(id)).hasMatch())
        return QStringLiteral("bad id: ") + QString::fromStdString(id);
    m["id"] = "ID";
    return shape(m);
}

QString validation_text(const Json& m)
{
    try {
        validate_message(m);
        return {};
    } catch (const MissingFieldError& e) {
        return QString::fromStdString(e.what());
    }
}

} // namespace

class TestMessages : public QObject {
    Q_OBJECT
private slots:
    void constructorsWriteTheirKeysInOrder_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hello-minimal")
            << with_fresh_id(hello("PC-01"), "hello")
            << R"({"type":"hello","id":"ID","pc_name":"PC-01","sent_at":"T","capabilities":[]})";
        QTest::newRow("hello-full")
            << with_fresh_id(hello("PC-01", "1.2", {"usb", "app"}, "tok"), "hello")
            << R"({"type":"hello","id":"ID","pc_name":"PC-01","sent_at":"T","capabilities":["usb","app"],"version":"1.2","auth_token":"tok"})";
        QTest::newRow("hello-empty-version-empty-token")
            << with_fresh_id(hello("PC", "", {}, ""), "hello")
            << R"({"type":"hello","id":"ID","pc_name":"PC","sent_at":"T","capabilities":[],"version":""})";
        QTest::newRow("discovery-request")
            << with_fresh_id(discovery_request("m1", "Lab", std::nullopt, "t"), "discover")
            << R"({"type":"discovery_request","id":"ID","monitor_id":"m1","monitor_name":"Lab","protocol_version":1,"sent_at":"T","auth_token":"t"})";
        QTest::newRow("discovery-request-given-id")
            << shape(discovery_request("", "", "discover-abc"))
            << R"({"type":"discovery_request","id":"discover-abc","monitor_id":"","monitor_name":"","protocol_version":1,"sent_at":"T"})";
        QTest::newRow("discovery-response")
            << shape(discovery_response("r1", "PC", "device-1", "2.0", {"usb"}))
            << R"({"type":"discovery_response","id":"r1","pc_name":"PC","device_id":"device-1","version":"2.0","capabilities":["usb"],"protocol_version":1,"sent_at":"T"})";
        QTest::newRow("heartbeat-no-state") << with_fresh_id(heartbeat("PC"), "heartbeat")
                                            << R"({"type":"heartbeat","id":"ID","pc_name":"PC","sent_at":"T"})";
        QTest::newRow("heartbeat-state")
            << with_fresh_id(heartbeat("PC", Json{{"locked", true}}), "heartbeat")
            << R"({"type":"heartbeat","id":"ID","pc_name":"PC","sent_at":"T","state":{"locked":true}})";
        QTest::newRow("command-defaults")
            << with_fresh_id(command("get_status"), "cmd")
            << R"({"type":"command","id":"ID","target":null,"command":"get_status","params":{},"sent_at":"T"})";
        QTest::newRow("command-full")
            << shape(command("lock_screen", "ALL", Json{{"message", "x"}}, "cmd-1"))
            << R"({"type":"command","id":"cmd-1","target":"ALL","command":"lock_screen","params":{"message":"x"},"sent_at":"T"})";
        QTest::newRow("reply")
            << shape(reply("cmd-1", "PC", false, "Command failed: x"))
            << R"({"type":"reply","id":"cmd-1","pc_name":"PC","ok":false,"message":"Command failed: x","sent_at":"T"})";
        QTest::newRow("reply-state")
            << shape(reply("cmd-1", "PC", true, "", Json{{"a", 1}}))
            << R"({"type":"reply","id":"cmd-1","pc_name":"PC","ok":true,"message":"","sent_at":"T","state":{"a":1}})";
        QTest::newRow("status") << with_fresh_id(status("PC", Json{{"a", 1}}), "status")
                                << R"({"type":"status","id":"ID","pc_name":"PC","state":{"a":1},"sent_at":"T"})";
        QTest::newRow("event-null-data")
            << with_fresh_id(protocol::event("PC", "usb_blocked"), "event")
            << R"({"type":"event","id":"ID","pc_name":"PC","event":"usb_blocked","data":{},"sent_at":"T"})";
        QTest::newRow("event-empty-data")
            << with_fresh_id(protocol::event("PC", "x", Json::object()), "event")
            << R"({"type":"event","id":"ID","pc_name":"PC","event":"x","data":{},"sent_at":"T"})";
        QTest::newRow("error-fresh")
            << with_fresh_id(error("Monitor must authenticate first", "AUTH_REQUIRED"), "error")
            << R"({"type":"error","id":"ID","ok":false,"message":"Monitor must authenticate first","sent_at":"T","code":"AUTH_REQUIRED"})";
        QTest::newRow("error-given-id-no-code")
            << shape(error("bad", std::nullopt, "hello-1"))
            << R"({"type":"error","id":"hello-1","ok":false,"message":"bad","sent_at":"T"})";
        QTest::newRow("file-start")
            << shape(file_start("PC", "f1", "collected_file", "a.txt", 0))
            << R"({"type":"file_start","id":"f1","pc_name":"PC","kind":"collected_file","filename":"a.txt","size":0,"mime_type":"application/octet-stream","sent_at":"T"})";
        QTest::newRow("file-chunk")
            << shape(file_chunk("PC", "f1", 0, "QUJD"))
            << R"({"type":"file_chunk","id":"f1","pc_name":"PC","index":0,"data":"QUJD","sent_at":"T"})";
        QTest::newRow("file-end") << shape(file_end("PC", "f1", 3))
                                  << R"({"type":"file_end","id":"f1","pc_name":"PC","chunks":3,"sent_at":"T"})";
        QTest::newRow("file-error")
            << shape(file_error("PC", "f1", "gone"))
            << R"({"type":"file_error","id":"f1","pc_name":"PC","message":"gone","sent_at":"T"})";
        QTest::newRow("file-ack")
            << shape(file_ack("PC", "f1", true, "a.txt", 12, "ab", "saved"))
            << R"({"type":"file_ack","id":"f1","pc_name":"PC","ok":true,"filename":"a.txt","size":12,"sha256":"ab","message":"saved","sent_at":"T"})";
        QTest::newRow("file-ack-defaults")
            << shape(file_ack("PC", "f1", false))
            << R"({"type":"file_ack","id":"f1","pc_name":"PC","ok":false,"filename":"","size":0,"sha256":"","message":"","sent_at":"T"})";
    }
    void constructorsWriteTheirKeysInOrder()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void idsAreFreshAndTimesAreUtc()
    {
        std::set<std::string> seen;
        for (int i = 0; i < 1000; ++i)
            QVERIFY(seen.insert(new_id("cmd")).second);
        QVERIFY(QRegularExpression("^msg-[0-9a-f]{32}$").match(QString::fromStdString(new_id())).hasMatch());
        const QString now = QString::fromStdString(utc_now());
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$)").match(now).hasMatch(),
                 qPrintable(now));
        const QDateTime parsed = QDateTime::fromString(now, Qt::ISODate);
        QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTimeUtc())) < 5);
    }

    // Weekday and day of the year too, so every field of the calendar is checked.
    void utcCalendarOfAnyTime_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00 4 001";
        QTest::newRow("second-before-epoch") << qint64(-1) << "1969-12-31T23:59:59 3 365";
        QTest::newRow("leap-day") << qint64(951825599) << "2000-02-29T11:59:59 2 060";
        QTest::newRow("last-second-of-a-leap-year") << qint64(1735689599) << "2024-12-31T23:59:59 2 366";
        QTest::newRow("past-2038") << qint64(4102444800) << "2100-01-01T00:00:00 5 001";
    }
    void utcCalendarOfAnyTime()
    {
        QFETCH(qint64, time);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(format_utc(static_cast<std::time_t>(time), "%Y-%m-%dT%H:%M:%S %w %j")), text);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::newRow("reply-ok-false") << R"({"type":"reply","id":"c","pc_name":"P","ok":false})"
                                        << "";
        QTest::newRow("reply-no-ok") << R"({"type":"reply","id":"c","pc_name":"P"})"
                                     << "missing required field(s): ok";
        QTest::newRow("reply-ok-null") << R"({"type":"reply","id":"c","pc_name":"P","ok":null})"
                                       << "missing required field(s): ok";
        QTest::newRow("chunk-index-0") << R"({"type":"file_chunk","id":"f","pc_name":"P","index":0,"data":"x"})"
                                       << "";
        QTest::newRow("start-size-0")
            << R"({"type":"file_start","id":"f","pc_name":"P","kind":"k","filename":"a","size":0})"
            << "";
        QTest::newRow("hello-empty-name") << R"({"type":"hello","pc_name":""})"
                                          << "missing required field(s): pc_name";
        QTest::newRow("hello-blank-name") << R"({"type":"hello","pc_name":"  "})"
                                          << "";
        QTest::newRow("no-type") << R"({"id":"x","pc_name":"P","ok":true})"
                                 << "missing required field(s): type";
        QTest::newRow("unknown-type") << R"({"type":"surprise"})"
                                      << "";
        QTest::newRow("command-params-null") << R"({"type":"command","id":"c","command":"x","params":null})"
                                             << "params must be a dictionary";
        QTest::newRow("command-params-list") << R"({"type":"command","id":"c","command":"x","params":[]})"
                                             << "params must be a dictionary";
        QTest::newRow("command-no-params") << R"({"type":"command","id":"c","command":"x"})"
                                           << "";
        QTest::newRow("command-missing-both") << R"({"type":"command","params":null})"
                                              << "missing required field(s): id, command";
        QTest::newRow("start-no-kind-filename") << R"({"type":"file_start","id":"f","pc_name":"P","size":1})"
                                                << "missing required field(s): kind, filename";
        QTest::newRow("status-empty-list-state") << R"({"type":"status","pc_name":"P","state":[]})"
                                                 << "";
        QTest::newRow("event-false-event") << R"({"type":"event","pc_name":"P","event":false})"
                                           << "";
        QTest::newRow("error-bare") << R"({"type":"error"})"
                                    << "";
        QTest::newRow("discovery-request-empty-id") << R"({"type":"discovery_request","id":""})"
                                                    << "missing required field(s): id";
        QTest::newRow("type-not-text") << R"({"type":7})"
                                       << "";
    }
    void validation()
    {
        QFETCH(QString, message);
        QFETCH(QString, error);
        const Json m = Json::parse(message.toStdString());
        QCOMPARE(validation_text(m), error);
    }

    void missingFieldIsAnInvalidMessage()
    {
        try {
            require_fields(Json::object(), {"a", "b"});
            QFAIL("nothing raised");
        } catch (const InvalidMessageError& e) {
            QCOMPARE(QString(e.what()), QStringLiteral("missing required field(s): a, b"));
            QCOMPARE(QString(e.name()), QStringLiteral("MissingFieldError"));
        }
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
