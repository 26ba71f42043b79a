#include <QtTest>

#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

using namespace tarnwick;
using namespace tarnwick::protocol;

class TestJsonText : public QObject {
    Q_OBJECT
private slots:
    void styles()
    {
        Json v = Json::object();
        v["z"] = 1;
        v["a"] = Json::array({true, nullptr, "x"});
        v["m"] = Json::object();
        v["e"] = Json::array();
        QCOMPARE(QString::fromStdString(to_wire_text(v)),
                 QStringLiteral(R"({"z":1,"a":[true,null,"x"],"m":{},"e":[]})"));
        QCOMPARE(QString::fromStdString(to_spaced_text(v)),
                 QStringLiteral(R"({"z": 1, "a": [true, null, "x"], "m": {}, "e": []})"));
        QCOMPARE(QString::fromStdString(to_spaced_text(v, true)),
                 QStringLiteral(R"({"a": [true, null, "x"], "e": [], "m": {}, "z": 1})"));
        QCOMPARE(
            QString::fromStdString(to_indented_text(v)),
            QStringLiteral(
                "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"m\": {},\n  \"e\": []\n}"));
        QCOMPARE(QString::fromStdString(to_indented_text(Json{{"k", 2}}, 4)), QStringLiteral("{\n    \"k\": 2\n}"));
    }

    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1.0 << "1.0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("small") << 0.0001 << "0.0001";
        QTest::newRow("smaller") << 0.00001 << "1e-05";
        QTest::newRow("large-fixed") << 1e15 << "1000000000000000.0";
        QTest::newRow("large-exp") << 1e16 << "1e+16";
        QTest::newRow("huge") << 1.5e300 << "1.5e+300";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("pi") << 3.141592653589793 << "3.141592653589793";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "null";
    }
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(to_wire_text(Json(value))), text);
    }

    void integersKeepFullRange()
    {
        QCOMPARE(QString::fromStdString(to_wire_text(Json(std::int64_t(-9223372036854775807LL - 1)))),
                 QStringLiteral("-9223372036854775808"));
        QCOMPARE(QString::fromStdString(to_wire_text(Json(std::uint64_t(18446744073709551615ULL)))),
                 QStringLiteral("18446744073709551615"));
    }

    void escapes_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        QTest::newRow("controls") << QByteArray("\x01\b\f\n\r\t") << "\"\\u0001\\b\\f\\n\\r\\t\"";
        QTest::newRow("quote-backslash") << QByteArray("a\"b\\c/") << "\"a\\\"b\\\\c/\"";
        QTest::newRow("delete") << QByteArray("\x7f") << "\"\\u007f\"";
        QTest::newRow("latin") << QByteArray("\xc3\xa9") << "\"\\u00e9\"";
        QTest::newRow("cjk") << QByteArray("\xe4\xb8\xad") << "\"\\u4e2d\"";
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80") << "\"\\ud83d\\ude00\"";
        QTest::newRow("invalid-byte") << QByteArray("a\xff") << "\"a\\ufffd\"";
        QTest::newRow("truncated-sequence") << QByteArray("\xe4\xb8") << "\"\\ufffd\\ufffd\"";
    }
    void escapes()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(to_wire_text(Json(raw.toStdString()))), text);
    }

    // The writer scans eight bytes at a time: a character needing an escape is found wherever
    // it stands in a long text.
    void escapesAnywhereInLongText_data()
    {
        QTest::addColumn<QByteArray>("special");
        QTest::newRow("control-low") << QByteArray("\x01");
        QTest::newRow("control-high") << QByteArray("\x1f");
        QTest::newRow("quote") << QByteArray("\"");
        QTest::newRow("backslash") << QByteArray("\\");
        QTest::newRow("delete") << QByteArray("\x7f");
        QTest::newRow("latin") << QByteArray("\xc3\xa9");
        QTest::newRow("space-kept") << QByteArray(" ");
        QTest::newRow("tilde-kept") << QByteArray("~");
    }
    void escapesAnywhereInLongText()
    {
        QFETCH(QByteArray, special);
        for (int at = 0; at < 40; ++at) {
            std::string text(40, 'a');
            text.insert(static_cast<std::size_t>(at), special.toStdString());
            const Json value(text);
            QCOMPARE(QString::fromStdString(to_wire_text(value)), QString::fromStdString(value.dump(-1, ' ', true)));
        }
    }

    void parsingCapsDepthAndRejectsMark()
    {
        const std::string ok = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
        QVERIFY(parse_json_text(ok).is_array());
        const std::string deep = std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']');
        QVERIFY_THROWS_EXCEPTION(InvalidMessageError, parse_json_text(deep));
        // Brackets inside strings do not count, escaped quotes included.
        const std::string quoted = "{\"a\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}";
        QVERIFY(parse_json_text(quoted).is_object());
        QVERIFY_THROWS_EXCEPTION(InvalidMessageError, parse_json_text("\xef\xbb\xbf{}"));
    }

    void wholeTextIsOneValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("object-with-white-space") << QByteArray(" {\"a\":1}\r\n\t") << true;
        QTest::newRow("number") << QByteArray("5") << true;
        QTest::newRow("nul-after-object") << QByteArray("{}\0x", 4) << false;
        QTest::newRow("nul-alone-after-object") << QByteArray("{}\0", 3) << false;
        QTest::newRow("nul-after-number") << QByteArray("5\0", 2) << false;
        QTest::newRow("nul-in-string") << QByteArray("\"a\0b\"", 5) << false;
        QTest::newRow("second-value") << QByteArray("{} {}") << false;
        QTest::newRow("text-after-value") << QByteArray("[1] x") << false;
    }
    void wholeTextIsOneValue()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        const std::string bytes = text.toStdString();
        QCOMPARE(bytes.size(), static_cast<std::size_t>(text.size()));
        try {
            parse_json_text(bytes);
            QVERIFY(accepted);
        } catch (const InvalidMessageError& e) {
            QVERIFY2(!accepted, e.what());
            QVERIFY(QByteArray(e.what()).startsWith("invalid JSON message: "));
        }
    }

    void tolerantAccessors()
    {
        const Json m = Json::parse(
            R"({"s":"x","n":5,"f":2.0,"h":2.5,"b":true,"o":{"k":1},"a":[1],"big":1e30,"u":18446744073709551615})");
        QCOMPARE(string_or(m, "s"), std::string("x"));
        QCOMPARE(string_or(m, "n", "dflt"), std::string("dflt"));
        QCOMPARE(get_int(m, "n").value_or(-1), 5);
        QCOMPARE(get_int(m, "f").value_or(-1), 2);
        QVERIFY(!get_int(m, "h"));
        QVERIFY(!get_int(m, "big"));
        QVERIFY(!get_int(m, "u"));
        QVERIFY(!get_int(m, "s"));
        QCOMPARE(get_bool(m, "b").value_or(false), true);
        QVERIFY(!get_bool(m, "n"));
        QCOMPARE(object_or_empty(m, "o").size(), std::size_t(1));
        QVERIFY(object_or_empty(m, "a").empty());
        QVERIFY(array_or_empty(m, "o").empty());
        QVERIFY(!find_member(Json::array(), "x"));
        QCOMPARE(m.size(), std::size_t(9)); // nothing was inserted
        QCOMPARE(as_text(Json(nullptr)), std::string());
        QCOMPARE(as_text(Json(7)), std::string("7"));
    }

    void truthiness_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("truth");
        QTest::newRow("null") << "null" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("zero-float") << "0.0" << false;
        QTest::newRow("empty-text") << "\"\"" << false;
        QTest::newRow("empty-list") << "[]" << false;
        QTest::newRow("empty-object") << "{}" << false;
        QTest::newRow("text-false") << "\"false\"" << true;
        QTest::newRow("one") << "1" << true;
        QTest::newRow("list") << "[0]" << true;
    }
    void truthiness()
    {
        QFETCH(QString, value);
        QFETCH(bool, truth);
        QCOMPARE(truthy(Json::parse(value.toStdString())), truth);
    }
};

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
