#include <QtTest>

#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/json_text.h"

using namespace tarnwick;
using namespace tarnwick::protocol;

namespace {

// An object whose compact text is exactly `size` bytes: {"p":"xxx..."}.
Json object_of_text_size(std::size_t size)
{
    const std::size_t overhead = std::string(R"({"p":""})").size();
    return Json{{"p", std::string(size - overhead, 'x')}};
}

template <class E, class F> QString raised_text(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("wrong exception: ") + e.what();
    }
    return QStringLiteral("nothing raised");
}

} // namespace

class TestFraming : public QObject {
    Q_OBJECT
private slots:
    void encodeAcceptsExactlyTheLimit()
    {
        const std::string frame = encode_message(object_of_text_size(MAX_MESSAGE_BYTES));
        QCOMPARE(frame.size(), MAX_MESSAGE_BYTES + 1);
        QCOMPARE(frame.back(), '\n');
        QCOMPARE(raised_text<MessageTooLargeError>([] { encode_message(object_of_text_size(MAX_MESSAGE_BYTES + 1)); }),
                 QStringLiteral("message exceeds maximum size"));
    }

    void encodeRefusesWhatIsNotAnObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("array") << "[1,2]";
        QTest::newRow("string") << "\"hello\"";
        QTest::newRow("null") << "null";
        QTest::newRow("number") << "5";
    }
    void encodeRefusesWhatIsNotAnObject()
    {
        QFETCH(QString, text);
        Json value = Json::parse(text.toStdString());
        QCOMPARE(raised_text<InvalidMessageError>([&] { encode_message(value); }),
                 QStringLiteral("message must be a dictionary"));
    }

    void encodeKeepsKeyOrderAndEscapesToAscii()
    {
        Json m = Json::object();
        m["type"] = "status";
        m["b"] = "caf\xc3\xa9";      // e acute
        m["a"] = "\xf0\x9f\x98\x80"; // beyond the Basic Multilingual Plane
        m["c"] = "line\nbreak \"quoted\" \\";
        const std::string frame = encode_message(m);
        QCOMPARE(QByteArray::fromStdString(frame),
                 QByteArray("{\"type\":\"status\",\"b\":\"caf\\u00e9\",\"a\":\"\\ud83d\\ude00\","
                            "\"c\":\"line\\nbreak \\\"quoted\\\" \\\\\"}\n"));
        for (unsigned char c : frame)
            QVERIFY(c < 0x80);
        MessageBuffer buffer;
        auto messages = buffer.feed(frame);
        QCOMPARE(messages.size(), std::size_t(1));
        QCOMPARE(messages[0], m);
    }

    void feedSplitsAndJoinsChunks()
    {
        const std::string a = encode_message(Json{{"type", "a"}});
        const std::string b = encode_message(Json{{"type", "b"}});
        MessageBuffer buffer;
        auto both = buffer.feed(a + b);
        QCOMPARE(both.size(), std::size_t(2));
        QCOMPARE(both[0].value("type", ""), std::string("a"));
        QCOMPARE(both[1].value("type", ""), std::string("b"));

        const std::string three = encode_message(Json{{"type", "split"}, {"data", std::string(100, 'z')}});
        QVERIFY(buffer.feed(three.substr(0, 10)).empty());
        QVERIFY(buffer.feed(three.substr(10, 50)).empty());
        auto last = buffer.feed(three.substr(60));
        QCOMPARE(last.size(), std::size_t(1));
        QCOMPARE(last[0].value("type", ""), std::string("split"));
        QCOMPARE(buffer.pending_size(), std::size_t(0));
    }

    void emptyFeedKeepsPartialLine()
    {
        MessageBuffer buffer;
        QVERIFY(buffer.feed("{\"type\":").empty());
        QVERIFY(buffer.feed("").empty());
        QCOMPARE(buffer.pending_size(), std::size_t(8));
        auto done = buffer.feed("\"x\"}\n");
        QCOMPARE(done.size(), std::size_t(1));
    }

    void emptyLinesAreSkippedAndCrLfDecodes()
    {
        MessageBuffer buffer;
        auto messages = buffer.feed("\n\n{\"type\":\"a\"}\r\n\n{\"type\":\"b\"}\n");
        QCOMPARE(messages.size(), std::size_t(2));
        QCOMPARE(messages[0].value("type", ""), std::string("a"));
    }

    void badLinesRaise_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("blanks-only") << QByteArray("   ") << "invalid JSON message: ";
        QTest::newRow("not-json") << QByteArray("{type: 1}") << "invalid JSON message: ";
        QTest::newRow("array") << QByteArray("[1,2,3]") << "message must be a JSON object";
        QTest::newRow("number") << QByteArray("42") << "message must be a JSON object";
        QTest::newRow("byte-order-mark") << QByteArray("\xef\xbb\xbf{\"type\":\"a\"}") << "invalid JSON message: ";
        QTest::newRow("invalid-utf8") << QByteArray("{\"type\":\"\xc3\x28\"}") << "invalid JSON message: ";
        QTest::newRow("overlong-utf8") << QByteArray("{\"type\":\"\xc0\xaf\"}") << "invalid JSON message: ";
        QTest::newRow("lone-surrogate-escape") << QByteArray(R"({"type":"\ud800"})") << "invalid JSON message: ";
        QTest::newRow("number-overflow") << QByteArray(R"({"n":1e999})") << "invalid JSON message: ";
        QTest::newRow("deep-nesting") << QByteArray(std::string(100000, '[').c_str()) << "invalid JSON message: ";
        QTest::newRow("deep-objects") << (QByteArray("{\"a\":").repeated(200) + "1" + QByteArray("}").repeated(200))
                                      << "invalid JSON message: ";
        QTest::newRow("trailing-garbage") << QByteArray("{\"type\":\"a\"} x") << "invalid JSON message: ";
        QTest::newRow("nul-then-text") << QByteArray("{}\0x", 4) << "invalid JSON message: ";
        QTest::newRow("nul-at-the-end") << QByteArray("{\"type\":\"a\"}\0", 13) << "invalid JSON message: ";
        QTest::newRow("nul-then-second-object")
            << QByteArray::fromStdString(std::string(R"({"type":"hello","pc_name":"N","auth_token":"tok"})") + '\0' +
                                         R"({"auth_token":"bad"})")
            << "invalid JSON message: ";
        QTest::newRow("nul-inside-a-string") << QByteArray("{\"a\":\"x\0y\"}", 11) << "invalid JSON message: ";
    }
    void badLinesRaise()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, prefix);
        MessageBuffer buffer;
        const QString text = raised_text<InvalidMessageError>([&] { buffer.feed((line + "\n").toStdString()); });
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
        if (prefix.startsWith("invalid JSON"))
            QVERIFY(text.size() > prefix.size());
        QCOMPARE(buffer.pending_size(), std::size_t(0));
    }

    void hugeNumbersThatFitStillDecode()
    {
        MessageBuffer buffer;
        auto m = buffer.feed("{\"big\":123456789012345678901234567890,\"neg\":-9223372036854775808}\n");
        QCOMPARE(m.size(), std::size_t(1));
        QVERIFY(m[0]["big"].is_number_float());
        QVERIFY(m[0]["neg"].is_number_integer());
    }

    void overfullBufferIsClearedAndTailFails()
    {
        MessageBuffer buffer;
        const std::string body(MAX_MESSAGE_BYTES + 1, 'a');
        QCOMPARE(raised_text<MessageTooLargeError>([&] { buffer.feed(body); }),
                 QStringLiteral("buffer exceeded maximum message size"));
        QCOMPARE(buffer.pending_size(), std::size_t(0));
        const QString tail = raised_text<InvalidMessageError>([&] { buffer.feed("aaa\"}\n"); });
        QVERIFY2(tail.startsWith("invalid JSON message: "), qPrintable(tail));
        auto after = buffer.feed("{\"type\":\"ok\"}\n");
        QCOMPARE(after.size(), std::size_t(1));
    }

    void exactlyLimitPendingWithoutDelimiterIsKept()
    {
        MessageBuffer buffer(100);
        QVERIFY(buffer.feed(std::string(100, ' ')).empty());
        QCOMPARE(buffer.pending_size(), std::size_t(100));
        QCOMPARE(raised_text<MessageTooLargeError>([&] { buffer.feed(" "); }),
                 QStringLiteral("buffer exceeded maximum message size"));
    }

    void lineOverTheLimitRaises()
    {
        MessageBuffer buffer(16);
        // The line arrives with its delimiter in one call, so only the per-line check sees it.
        const QString text =
            raised_text<MessageTooLargeError>([&] { buffer.feed("{\"type\":\"0123456789\"}\n{\"type\":\"a\"}\n"); });
        QCOMPARE(text, QStringLiteral("message exceeds maximum size"));
        auto rest = buffer.take_complete();
        QCOMPARE(rest.size(), std::size_t(1));
    }

    void goodBadGoodInOneChunk()
    {
        MessageBuffer buffer;
        const std::string chunk = "{\"type\":\"first\"}\n{broken\n{\"type\":\"third\"}\n";
        const QString text = raised_text<InvalidMessageError>([&] { buffer.feed(chunk); });
        QVERIFY(text.startsWith("invalid JSON message: "));
        QVERIFY(buffer.has_complete_line());
        // The third line comes out of the next call, even one that brings no delimiter.
        auto next = buffer.feed("{\"type\":");
        QCOMPARE(next.size(), std::size_t(1));
        QCOMPARE(next[0].value("type", ""), std::string("third"));
        QCOMPARE(buffer.pending_size(), std::size_t(8));
    }

    void takeCompleteDeliversBufferedLinesAfterAnError()
    {
        MessageBuffer buffer;
        QVERIFY_THROWS_EXCEPTION(InvalidMessageError, buffer.feed("[1]\n{\"type\":\"b\"}\n{\"type\":\"c\"}\n"));
        auto rest = buffer.take_complete();
        QCOMPARE(rest.size(), std::size_t(2));
        QCOMPARE(rest[1].value("type", ""), std::string("c"));
        QVERIFY(buffer.take_complete().empty());
    }

    // Frames of the common shape take a quicker decoder; it must agree with the general one.
    void everyLineDecodesAsTheJsonParserReadsIt_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("flat") << QByteArray(
            R"({"type":"file_chunk","id":"f","index":42,"data":"QUJD","ok":true,"n":null})");
        QTest::newRow("nested") << QByteArray(R"({"a":{"b":[1,-2,{"c":[]}],"d":{}},"e":[true,false,null,"x"]})");
        QTest::newRow("white-space") << QByteArray(" \t{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\r ");
        QTest::newRow("negative-zero") << QByteArray(R"({"z":-0})");
        QTest::newRow("eighteen-digits") << QByteArray(R"({"n":999999999999999999,"m":-999999999999999999})");
        QTest::newRow("nineteen-digits") << QByteArray(R"({"n":9223372036854775807,"m":-9223372036854775808})");
        QTest::newRow("twenty-digits") << QByteArray(R"({"n":18446744073709551615})");
        QTest::newRow("fraction-exponent") << QByteArray(R"({"f":1.5,"g":2e3,"h":-0.0})");
        QTest::newRow("duplicate-keys") << QByteArray(R"({"a":1,"b":2,"a":3})");
        QTest::newRow("escapes") << QByteArray("{\"s\":\"a\\\"b\\u00e9\\n\"}");
        QTest::newRow("non-ascii") << QByteArray("{\"s\":\"caf\xc3\xa9\"}");
        QTest::newRow("empty-key") << QByteArray(R"({"":""})");
    }
    void everyLineDecodesAsTheJsonParserReadsIt()
    {
        QFETCH(QByteArray, line);
        const Json expected = Json::parse(line.toStdString());
        const Json decoded = decode_line(line.toStdString());
        QCOMPARE(QString::fromStdString(to_wire_text(decoded)), QString::fromStdString(to_wire_text(expected)));
        QCOMPARE(decoded, expected);
    }

    void longStringsDecodeWhereverTheirSpecialCharacterStands()
    {
        for (const std::string special : {"\\n", "\\\"", "\\u00e9", "\xc3\xa9", "\\\\"}) {
            for (int at = 0; at < 24; ++at) {
                std::string body(24, 'b');
                body.insert(static_cast<std::size_t>(at), special);
                const std::string line = "{\"type\":\"x\",\"s\":\"" + body + "\",\"n\":1}";
                QCOMPARE(decode_line(line), Json::parse(line));
            }
        }
        // A control character inside a long string is refused.
        std::string bad = "{\"s\":\"" + std::string(30, 'c') + "\x02" + std::string(9, 'c') + "\"}";
        QVERIFY_THROWS_EXCEPTION(InvalidMessageError, decode_line(bad));
    }

    void malformedLinesAreRefusedWhicheverDecoderSeesThem_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("leading-zero") << QByteArray(R"({"n":01})");
        QTest::newRow("trailing-comma") << QByteArray(R"({"a":1,})");
        QTest::newRow("array-trailing-comma") << QByteArray(R"({"a":[1,]})");
        QTest::newRow("missing-colon") << QByteArray(R"({"a" 1})");
        QTest::newRow("unterminated-string") << QByteArray("{\"a\":\"b}");
        QTest::newRow("unterminated-object") << QByteArray(R"({"a":1)");
        QTest::newRow("bare-word") << QByteArray(R"({"a":yes})");
        QTest::newRow("lone-minus") << QByteArray(R"({"a":-})");
        QTest::newRow("control-in-string") << QByteArray("{\"a\":\"x\x01y\"}");
        QTest::newRow("two-objects") << QByteArray(R"({"a":1}{"b":2})");
        QTest::newRow("truncated-literal") << QByteArray(R"({"a":tru})");
        QTest::newRow("nul-after-the-object") << QByteArray("{\"a\":1}\0{\"b\":2}", 15);
        QTest::newRow("nul-between-members") << QByteArray("{\"a\":1,\0\"b\":2}", 14);
        QTest::newRow("nul-before-the-object") << QByteArray("\0{\"a\":1}", 8);
    }
    void malformedLinesAreRefusedWhicheverDecoderSeesThem()
    {
        QFETCH(QByteArray, line);
        QVERIFY_THROWS_EXCEPTION(InvalidMessageError, decode_line(line.toStdString()));
    }

    void clearDropsPendingBytes()
    {
        MessageBuffer buffer;
        buffer.feed("{\"partial\":");
        buffer.clear();
        QCOMPARE(buffer.pending_size(), std::size_t(0));
        QCOMPARE(buffer.feed("{\"type\":\"a\"}\n").size(), std::size_t(1));
    }
};

QTEST_APPLESS_MAIN(TestFraming)
#include "tst_framing.moc"
