#include <QtTest>

#include "protocol/text_rules.h"

using namespace tarnwick::protocol;

class TestTextRules : public QObject {
    Q_OBJECT
private slots:
    void trimming_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("both");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<QByteArray>("unicode");
        QTest::newRow("empty") << QByteArray("") << QByteArray("") << QByteArray("") << QByteArray("");
        QTest::newRow("only-blanks") << QByteArray(" \t\r\n\v\f") << QByteArray("") << QByteArray("") << QByteArray("");
        QTest::newRow("every-blank-both-ends") << QByteArray("\v\f \t\r\na b\t\r\n \v\f") << QByteArray("a b")
                                               << QByteArray("\v\f \t\r\na b") << QByteArray("a b");
        QTest::newRow("inner-kept") << QByteArray("a \t b") << QByteArray("a \t b") << QByteArray("a \t b")
                                    << QByteArray("a \t b");
        // No-break space (U+00A0) and ideographic space (U+3000) are white space only to the Unicode form.
        QTest::newRow("no-break-space") << QByteArray("\xc2\xa0x\xc2\xa0") << QByteArray("\xc2\xa0x\xc2\xa0")
                                        << QByteArray("\xc2\xa0x\xc2\xa0") << QByteArray("x");
        QTest::newRow("ideographic-space") << QByteArray("\xe3\x80\x80x ") << QByteArray("\xe3\x80\x80x")
                                           << QByteArray("\xe3\x80\x80x") << QByteArray("x");
        QTest::newRow("utf8-kept") << QByteArray(" \xc3\xa9t\xc3\xa9 ") << QByteArray("\xc3\xa9t\xc3\xa9")
                                   << QByteArray(" \xc3\xa9t\xc3\xa9") << QByteArray("\xc3\xa9t\xc3\xa9");
        QTest::newRow("nul-is-not-blank")
            << QByteArray(" x\0", 3) << QByteArray("x\0", 2) << QByteArray(" x\0", 3) << QByteArray("x\0", 2);
    }
    void trimming()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, both);
        QFETCH(QByteArray, end);
        QFETCH(QByteArray, unicode);
        const std::string_view text(raw.constData(), std::size_t(raw.size()));
        QCOMPARE(QByteArray::fromStdString(trimmed(text)), both);
        QCOMPARE(QByteArray::fromStdString(trimmed_end(text)), end);
        QCOMPARE(QByteArray::fromStdString(trimmed_unicode(text)), unicode);
    }

    void lowering_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("lower");
        QTest::newRow("letters") << QByteArray("AbC-XyZ") << QByteArray("abc-xyz");
        QTest::newRow("edges") << QByteArray("@AZ[`az{") << QByteArray("@az[`az{");
        QTest::newRow("non-ascii-kept") << QByteArray("\xc3\x89T\xc3\x89") << QByteArray("\xc3\x89t\xc3\x89");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }
    void lowering()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, lower);
        QCOMPARE(QByteArray::fromStdString(lower_ascii(std::string_view(raw.constData(), std::size_t(raw.size())))),
                 lower);
    }
};

QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_text_rules.moc"
