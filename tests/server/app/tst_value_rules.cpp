#include <QTest>

#include "server/app/value_rules.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

class ValueRulesTest : public QObject {
    Q_OBJECT

private slots:
    void truthAndExactness_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("truthy");
        QTest::addColumn<bool>("exactlyTrue");
        QTest::addColumn<bool>("exactlyFalse");
        QTest::newRow("true") << Json(true) << true << true << false;
        QTest::newRow("false") << Json(false) << false << false << true;
        QTest::newRow("one") << Json(1) << true << false << false;
        QTest::newRow("zero") << Json(0) << false << false << false;
        QTest::newRow("zero-float") << Json(0.0) << false << false << false;
        QTest::newRow("text-true") << Json("true") << true << false << false;
        QTest::newRow("text-false-is-truthy") << Json("false") << true << false << false;
        QTest::newRow("empty-text") << Json("") << false << false << false;
        QTest::newRow("null") << Json(nullptr) << false << false << false;
        QTest::newRow("empty-object") << Json::object() << false << false << false;
        QTest::newRow("object") << Json{{"a", 1}} << true << false << false;
        QTest::newRow("empty-array") << Json::array() << false << false << false;
    }
    void truthAndExactness()
    {
        QFETCH(Json, value);
        QFETCH(bool, truthy);
        QFETCH(bool, exactlyTrue);
        QFETCH(bool, exactlyFalse);
        QCOMPARE(tarnwick::monitor::truthy(value), truthy);
        QCOMPARE(exactly_true(value), exactlyTrue);
        QCOMPARE(exactly_false(value), exactlyFalse);
        const Json obj{{"k", value}};
        QCOMPARE(tarnwick::monitor::truthy(obj, "k"), truthy);
        QCOMPARE(exactly_true(obj, "k"), exactlyTrue);
        QCOMPARE(exactly_false(obj, "k"), exactlyFalse);
    }

    void missingMembersAreNeitherTrueNorFalse()
    {
        const Json obj{{"other", true}};
        QVERIFY(!truthy(obj, "k"));
        QVERIFY(!exactly_true(obj, "k"));
        QVERIFY(!exactly_false(obj, "k"));
        QVERIFY(!exactly_false(Json("not an object"), "k"));
    }

    void wholeNumber_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << Json(42) << qint64(42);
        QTest::newRow("negative") << Json(-7) << qint64(-7);
        QTest::newRow("float-cut-toward-zero") << Json(12.9) << qint64(12);
        QTest::newRow("negative-float-cut-toward-zero") << Json(-12.9) << qint64(-12);
        QTest::newRow("text") << Json("9001") << qint64(9001);
        QTest::newRow("text-with-blanks") << Json("  75 ") << qint64(75);
        QTest::newRow("text-signed") << Json("-3") << qint64(-3);
        QTest::newRow("text-with-fraction") << Json("1.5") << qint64(-1);
        QTest::newRow("text-with-word") << Json("12abc") << qint64(-1);
        QTest::newRow("empty-text") << Json("") << qint64(-1);
        QTest::newRow("blank-text") << Json("   ") << qint64(-1);
        QTest::newRow("boolean-is-no-number") << Json(true) << qint64(-1);
        QTest::newRow("null") << Json(nullptr) << qint64(-1);
        QTest::newRow("object") << Json::object() << qint64(-1);
        QTest::newRow("huge-float") << Json(1e300) << qint64(-1);
        QTest::newRow("huge-unsigned") << Json(std::uint64_t(18446744073709551615ULL)) << qint64(-1);
    }
    void wholeNumber()
    {
        QFETCH(Json, value);
        QFETCH(qint64, expected);
        QCOMPARE(qint64(whole_number_or(value, -1)), expected);
        QCOMPARE(qint64(whole_number_or(Json{{"n", value}}, "n", -1)), expected);
    }

    void wholeNumberOfMissingMemberIsTheFallback()
    {
        QCOMPARE(whole_number_or(Json::object(), "n", 45), 45);
        QCOMPARE(whole_number_or(Json(nullptr), "n", 45), 45);
    }

    void wholeNumberOfTypedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << "9005" << qint64(9005);
        QTest::newRow("blanks-around") << " 9005  " << qint64(9005);
        QTest::newRow("empty") << "" << qint64(9001);
        QTest::newRow("blank") << "  " << qint64(9001);
        QTest::newRow("letters") << "port" << qint64(9001);
        QTest::newRow("fraction") << "90.5" << qint64(9001);
        QTest::newRow("hex-is-not-decimal") << "0x10" << qint64(9001);
    }
    void wholeNumberOfTypedText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        QCOMPARE(qint64(whole_number_or(text, 9001)), expected);
    }

    void firstNonEmpty_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first-key") << Json{{"a", "one"}, {"b", "two"}} << "one";
        QTest::newRow("keys-in-given-order-not-record-order") << Json{{"b", "two"}, {"a", "one"}} << "one";
        QTest::newRow("skips-empty-text") << Json{{"a", ""}, {"b", "two"}} << "two";
        QTest::newRow("skips-null") << Json{{"a", nullptr}, {"c", "three"}} << "three";
        QTest::newRow("skips-false-and-zero") << Json{{"a", false}, {"b", 0}, {"c", "x"}} << "x";
        QTest::newRow("number-as-text") << Json{{"b", 12}} << "12";
        QTest::newRow("blank-text-counts") << Json{{"a", " "}, {"b", "two"}} << " ";
        QTest::newRow("none") << Json{{"z", "zed"}} << "";
        QTest::newRow("not-an-object") << Json("a") << "";
    }
    void firstNonEmpty()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(first_non_empty(state, {"a", "b", "c"}), expected);
    }

    void firstNonEmptyText()
    {
        QCOMPARE(first_non_empty({QString(), QStringLiteral(""), QStringLiteral("x"), QStringLiteral("y")}),
                 QStringLiteral("x"));
        QCOMPARE(first_non_empty({QString(), QString()}), QString());
    }

    void textOf_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << Json("Lab A") << "Lab A";
        QTest::newRow("non-ascii") << Json("Raum \xc3\xbc") << QString::fromUtf8("Raum \xc3\xbc");
        QTest::newRow("null") << Json(nullptr) << "";
        QTest::newRow("number") << Json(5) << "5";
        QTest::newRow("boolean") << Json(true) << "true";
    }
    void textOf()
    {
        QFETCH(Json, value);
        QFETCH(QString, expected);
        QCOMPARE(text_of(value), expected);
        QCOMPARE(text_of(Json{{"k", value}}, "k"), expected);
        QCOMPARE(text_of(Json::object(), "k"), QString());
    }

    void titleCaseWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("underscores") << "revision_only"
                                     << "Revision Only";
        QTest::newRow("upper-rest-lowered") << "IMPLEMENTED"
                                            << "Implemented";
        QTest::newRow("mixed") << "dOWNLOAD_progress"
                               << "Download Progress";
        QTest::newRow("blanks-kept") << "a  b"
                                     << "A  B";
        QTest::newRow("empty") << ""
                               << "";
    }
    void titleCaseWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(title_case_words(text), expected);
    }
};

QTEST_GUILESS_MAIN(ValueRulesTest)
#include "tst_value_rules.moc"
