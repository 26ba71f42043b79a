#include <QTest>

#include "tests/support/json_compare.h"

#include <cmath>
#include <limits>

#include "agent/core/command_params.h"
#include "agent/core/file_deletion.h"
#include "agent/core/file_stream_commands.h"
#include "agent/core/update_power_commands.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;

Q_DECLARE_METATYPE(std::string)

namespace {
// Expected JSON texts are written with single quotes for readability.
inline std::string q(const char* text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\'')
            c = '"';
    return s;
}

Json parse(const std::string& text)
{
    return tarnwick::protocol::parse_json_text(text);
}
} // namespace

class TestCommandParams : public QObject {
    Q_OBJECT

private slots:
    void lenientFlag_data()
    {
        QTest::addColumn<std::string>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << std::string("true") << true;
        QTest::newRow("false") << std::string("false") << false;
        QTest::newRow("text-true-padded-upper") << std::string(q("' TRUE '")) << true;
        QTest::newRow("text-yes") << std::string(q("'yes'")) << true;
        QTest::newRow("text-on") << std::string(q("'On'")) << true;
        QTest::newRow("text-1") << std::string(q("'1'")) << true;
        QTest::newRow("text-no") << std::string(q("'no'")) << false;
        QTest::newRow("text-false") << std::string(q("'false'")) << false;
        QTest::newRow("text-empty") << std::string(q("''")) << false;
        QTest::newRow("text-2") << std::string(q("'2'")) << false;
        QTest::newRow("null") << std::string("null") << false;
        QTest::newRow("zero") << std::string("0") << false;
        QTest::newRow("zero-float") << std::string("0.0") << false;
        QTest::newRow("number") << std::string("7") << true;
        QTest::newRow("negative") << std::string("-1") << true;
        QTest::newRow("empty-list") << std::string("[]") << false;
        QTest::newRow("list") << std::string("[0]") << true;
        QTest::newRow("empty-object") << std::string("{}") << false;
        QTest::newRow("object") << std::string(q("{'a':1}")) << true;
    }
    void lenientFlag()
    {
        QFETCH(std::string, value);
        QFETCH(bool, expected);
        QCOMPARE(as_bool(parse(value)), expected);
        QCOMPARE(lenient_flag(Json{{"enabled", parse(value)}}, "enabled", !expected), expected);
    }

    void lenientFlagAbsentTakesDefault()
    {
        QCOMPARE(lenient_flag(Json::object(), "enabled", true), true);
        QCOMPARE(lenient_flag(Json::object(), "enabled", false), false);
        // Present with null is read like any other value.
        QCOMPARE(lenient_flag(Json{{"enabled", nullptr}}, "enabled", true), false);
        // Not an object at all: nothing is present.
        QCOMPARE(lenient_flag(Json::array(), "enabled", true), true);
    }

    void plainFlag_data()
    {
        QTest::addColumn<std::string>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("text-false-is-true") << std::string(q("'false'")) << true;
        QTest::newRow("text-no-is-true") << std::string(q("'no'")) << true;
        QTest::newRow("text-empty") << std::string(q("''")) << false;
        QTest::newRow("false") << std::string("false") << false;
        QTest::newRow("true") << std::string("true") << true;
        QTest::newRow("zero") << std::string("0") << false;
        QTest::newRow("null") << std::string("null") << false;
        QTest::newRow("list") << std::string("[1]") << true;
    }
    void plainFlag()
    {
        QFETCH(std::string, value);
        QFETCH(bool, expected);
        QCOMPARE(plain_flag(Json{{"persist", parse(value)}}, "persist"), expected);
    }

    void wholeNumber_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("int") << Json(42) << true << qint64(42);
        QTest::newRow("negative") << Json(-7) << true << qint64(-7);
        QTest::newRow("fraction-cut") << Json(2.9) << true << qint64(2);
        QTest::newRow("negative-fraction-cut") << Json(-2.9) << true << qint64(-2);
        QTest::newRow("text") << Json("15") << true << qint64(15);
        QTest::newRow("text-padded-signed") << Json(" -15 ") << true << qint64(-15);
        QTest::newRow("text-plus") << Json("+3") << true << qint64(3);
        QTest::newRow("text-fraction") << Json("1.5") << false << qint64(0);
        QTest::newRow("text-word") << Json("abc") << false << qint64(0);
        QTest::newRow("text-empty") << Json("") << false << qint64(0);
        QTest::newRow("text-sign-only") << Json("-") << false << qint64(0);
        QTest::newRow("text-past-64-bits") << Json("99999999999999999999") << false << qint64(0);
        QTest::newRow("text-int64-min") << Json("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
        QTest::newRow("huge-float") << Json(1e300) << false << qint64(0);
        QTest::newRow("float-2^63") << Json(9223372036854775808.0) << false << qint64(0);
        QTest::newRow("nan") << Json(std::nan("")) << false << qint64(0);
        QTest::newRow("infinity") << Json(std::numeric_limits<double>::infinity()) << false << qint64(0);
        QTest::newRow("minus-infinity") << Json(-std::numeric_limits<double>::infinity()) << false << qint64(0);
        QTest::newRow("unsigned-past-int64") << Json(std::uint64_t(18446744073709551615ull)) << false << qint64(0);
        QTest::newRow("bool") << Json(true) << false << qint64(0);
        QTest::newRow("null") << Json(nullptr) << false << qint64(0);
        QTest::newRow("list") << Json::array({1}) << false << qint64(0);
    }
    void wholeNumber()
    {
        QFETCH(Json, value);
        QFETCH(bool, converts);
        QFETCH(qint64, expected);
        auto n = to_whole_number(value);
        QCOMPARE(n.has_value(), converts);
        if (converts)
            QCOMPARE(*n, expected);
        // The lenient reader gives its default exactly where nothing converts.
        QCOMPARE(as_int(value, 5000), converts ? expected : 5000);
    }

    // Plain numbers as the commands read them, with "empty gives the default" and the clamps:
    // the screen stream's interval, quality and width, and the power commands' delay.
    void plainNumberWithClamps_data()
    {
        QTest::addColumn<std::string>("params");
        QTest::addColumn<std::string>("key");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("quality-5-clamps-to-20")
            << std::string(q("{'quality':5}")) << std::string("quality") << qint64(20);
        QTest::newRow("quality-0-is-empty") << std::string(q("{'quality':0}")) << std::string("quality") << qint64(45);
        QTest::newRow("quality-null-is-empty")
            << std::string(q("{'quality':null}")) << std::string("quality") << qint64(45);
        QTest::newRow("quality-empty-text") << std::string(q("{'quality':''}")) << std::string("quality") << qint64(45);
        QTest::newRow("quality-absent") << std::string("{}") << std::string("quality") << qint64(45);
        QTest::newRow("quality-200") << std::string(q("{'quality':200}")) << std::string("quality") << qint64(90);
        QTest::newRow("quality-word") << std::string(q("{'quality':'best'}")) << std::string("quality") << qint64(-1);
        QTest::newRow("interval-100-at-least-500")
            << std::string(q("{'interval_ms':100}")) << std::string("interval_ms") << qint64(500);
        QTest::newRow("interval-text") << std::string(q("{'interval_ms':'750'}")) << std::string("interval_ms")
                                       << qint64(750);
        QTest::newRow("interval-absent") << std::string("{}") << std::string("interval_ms") << qint64(2000);
        QTest::newRow("width-10-at-least-320")
            << std::string(q("{'max_width':10}")) << std::string("max_width") << qint64(320);
        QTest::newRow("width-0-is-empty")
            << std::string(q("{'max_width':0}")) << std::string("max_width") << qint64(1280);
        QTest::newRow("delay-5-gives-10")
            << std::string(q("{'delay_seconds':5}")) << std::string("delay_seconds") << qint64(10);
        QTest::newRow("delay-3600-gives-300")
            << std::string(q("{'delay_seconds':3600}")) << std::string("delay_seconds") << qint64(300);
        QTest::newRow("delay-absent") << std::string("{}") << std::string("delay_seconds") << qint64(15);
        QTest::newRow("delay-huge-float")
            << std::string(q("{'delay_seconds':1e300}")) << std::string("delay_seconds") << qint64(-1);
        QTest::newRow("delay-word") << std::string(q("{'delay_seconds':'soon'}")) << std::string("delay_seconds")
                                    << qint64(-1);
    }
    void plainNumberWithClamps()
    {
        QFETCH(std::string, params);
        QFETCH(std::string, key);
        QFETCH(qint64, expected);
        const Json p = parse(params);
        auto read = [&p, &key]() -> qint64 {
            if (key == "delay_seconds")
                return UpdatePowerCommands::power_delay_seconds(p);
            const FileStreamCommands::StreamSettings s = FileStreamCommands::stream_settings(p);
            if (key == "quality")
                return s.quality;
            if (key == "interval_ms")
                return s.interval.count();
            return s.max_width;
        };
        if (expected == -1) {
            // A plain number that does not convert fails the command with a text naming the key.
            try {
                read();
                QFAIL("no error");
            } catch (const CommandError& e) {
                QVERIFY(std::string(e.what()).find(key) != std::string::npos);
            }
            return;
        }
        QCOMPARE(read(), expected);
    }

    // delete_files reads max_items as a lenient number.
    void lenientNumberWithClamps_data()
    {
        QTest::addColumn<std::string>("params");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("max-items-0-gives-1") << std::string(q("{'max_items':0}")) << qint64(1);
        QTest::newRow("max-items-abc-gives-default") << std::string(q("{'max_items':'abc'}")) << qint64(5000);
        QTest::newRow("max-items-absent") << std::string("{}") << qint64(5000);
        QTest::newRow("max-items-null") << std::string(q("{'max_items':null}")) << qint64(5000);
        QTest::newRow("max-items-huge") << std::string(q("{'max_items':1e300}")) << qint64(5000);
        QTest::newRow("max-items-over") << std::string(q("{'max_items':999999}")) << qint64(50000);
        QTest::newRow("max-items-negative") << std::string(q("{'max_items':-3}")) << qint64(1);
        QTest::newRow("max-items-text") << std::string(q("{'max_items':'12'}")) << qint64(12);
    }
    void lenientNumberWithClamps()
    {
        QFETCH(std::string, params);
        QFETCH(qint64, expected);
        const FileServices services;
        QCOMPARE(FileDeletion(parse(params), services).max_items(), expected);
    }

    void textParam_data()
    {
        QTest::addColumn<std::string>("params");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("text") << std::string(q("{'lock_source':'Session '}")) << std::string("Session ");
        QTest::newRow("absent") << std::string("{}") << std::string("fallback");
        QTest::newRow("null") << std::string(q("{'lock_source':null}")) << std::string("fallback");
        QTest::newRow("number") << std::string(q("{'lock_source':12}")) << std::string("12");
        QTest::newRow("bool") << std::string(q("{'lock_source':true}")) << std::string("true");
    }
    void textParam()
    {
        QFETCH(std::string, params);
        QFETCH(std::string, expected);
        QCOMPARE(text_param(parse(params), "lock_source", "fallback"), expected);
    }

    void trimAndLower()
    {
        QCOMPARE(trimmed(" \t get_status \r\n"), std::string("get_status"));
        QCOMPARE(trimmed("   "), std::string());
        QCOMPARE(lower_ascii(trimmed(" Policy ")), std::string("policy"));
        // Only ASCII letters change; UTF-8 bytes stay as they are.
        QCOMPARE(lower_ascii("CAF\xC3\x89"), std::string("caf\xC3\x89"));
    }
};

QTEST_GUILESS_MAIN(TestCommandParams)
#include "tst_command_params.moc"
