#include <QTest>
#include <QTimeZone>

#include <ctime>

#include "server/app/time_texts.h"

using namespace tarnwick::monitor;

class TimeTextsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local texts are checked against a known zone: one hour east of UTC, no daylight saving.
        qputenv("TZ", "CET-1");
        tzset();
    }

    void writtenForms()
    {
        const QDateTime when(QDate(2025, 1, 31), QTime(13, 5, 9, 250), QTimeZone::utc());
        QCOMPARE(local_date_time_text(when), QStringLiteral("2025-01-31 14:05:09"));
        QCOMPARE(local_clock_text(when), QStringLiteral("14:05:09"));
        QCOMPARE(local_hour_minute_text(when), QStringLiteral("14:05"));
        QCOMPARE(local_iso_text(when), QStringLiteral("2025-01-31T14:05:09"));
        QCOMPARE(utc_iso_text(when), QStringLiteral("2025-01-31T13:05:09+00:00"));
        QCOMPARE(utc_iso_z_text(when), QStringLiteral("2025-01-31T13:05:09Z"));
    }

    void utcFormsOfALocalTime()
    {
        const QDateTime local(QDate(2025, 1, 1), QTime(0, 30, 0));
        QCOMPARE(utc_iso_text(local), QStringLiteral("2024-12-31T23:30:00+00:00"));
        QCOMPARE(utc_iso_z_text(local), QStringLiteral("2024-12-31T23:30:00Z"));
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unzonedLocal");
        QTest::addColumn<QString>("expectedUtc"); // empty: unreadable
        QTest::newRow("z-suffix") << "2025-01-31T13:05:00Z" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("lower-z") << "2025-01-31T13:05:00z" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("offset-zero") << "2025-01-31T13:05:00+00:00" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("offset-east") << "2025-01-31T15:05:00+02:00" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("offset-west-no-colon") << "2025-01-31T08:05:00-0500" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("fraction-kept") << "2025-01-31T13:05:00.123456+00:00" << false << "2025-01-31T13:05:00.123Z";
        QTest::newRow("blank-separator") << "2025-01-31 13:05:09" << false << "2025-01-31T13:05:09.000Z";
        QTest::newRow("no-seconds") << "2025-01-31T13:05" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("unzoned-as-utc") << "2025-01-31T13:05:00" << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("unzoned-as-local") << "2025-01-31T14:05:00" << true << "2025-01-31T13:05:00.000Z";
        QTest::newRow("zone-wins-over-local") << "2025-01-31T13:05:00Z" << true << "2025-01-31T13:05:00.000Z";
        QTest::newRow("blanks-around") << "  2025-01-31T13:05:00Z " << false << "2025-01-31T13:05:00.000Z";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("words") << "yesterday" << false << "";
        QTest::newRow("date-only") << "2025-01-31" << false << "";
        QTest::newRow("no-such-day") << "2025-02-30T10:00:00Z" << false << "";
        QTest::newRow("no-such-hour") << "2025-01-31T25:00:00Z" << false << "";
        QTest::newRow("bad-offset") << "2025-01-31T10:00:00+25:00" << false << "";
        QTest::newRow("trailing-junk") << "2025-01-31T10:00:00Zjunk" << false << "";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, unzonedLocal);
        QFETCH(QString, expectedUtc);
        const auto parsed = parse_iso_time(text, unzonedLocal ? UnzonedAs::local : UnzonedAs::utc);
        if (expectedUtc.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(parsed->toUTC().toString(Qt::ISODateWithMs), expectedUtc);
    }

    void minutesSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("seconds-only") << qint64(7) << "00:07";
        QTest::newRow("minutes-and-seconds") << qint64(754) << "12:34";
        QTest::newRow("ninety-nine-minutes") << qint64(99 * 60 + 59) << "99:59";
        QTest::newRow("above-ninety-nine-in-full") << qint64(6000) << "100:00";
        QTest::newRow("negative-is-zero") << qint64(-5) << "00:00";
    }
    void minutesSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(minutes_seconds_text(seconds), expected);
    }
};

QTEST_GUILESS_MAIN(TimeTextsTest)
#include "tst_time_texts.moc"
