#include <QTest>

#include <stdexcept>

#include "agent/core/presence.h"
#include "platform/idle_time.h"
#include "platform/session_lock.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {
QByteArray text_of(const Json& value)
{
    return QByteArray::fromStdString(tarnwick::protocol::to_wire_text(value));
}
} // namespace

Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<bool>)

class PresenceTest : public QObject {
    Q_OBJECT

private slots:
    void presenceRecord_data()
    {
        QTest::addColumn<std::optional<qint64>>("idle");
        QTest::addColumn<std::optional<bool>>("locked");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("recent-input-unlocked")
            << std::optional<qint64>(30) << std::optional<bool>(false) << 120
            << QByteArray(R"({"idle_seconds":30,"idle_threshold_seconds":120,"session_locked":false,)"
                          R"("likely_present":true})");
        QTest::newRow("at-threshold") << std::optional<qint64>(120) << std::optional<bool>(false) << 120
                                      << QByteArray(R"({"idle_seconds":120,"idle_threshold_seconds":120,)"
                                                    R"("session_locked":false,"likely_present":true})");
        QTest::newRow("past-threshold") << std::optional<qint64>(121) << std::optional<bool>(false) << 120
                                        << QByteArray(R"({"idle_seconds":121,"idle_threshold_seconds":120,)"
                                                      R"("session_locked":false,"likely_present":false})");
        QTest::newRow("locked-whatever-the-idle-time")
            << std::optional<qint64>(0) << std::optional<bool>(true) << 120
            << QByteArray(R"({"idle_seconds":0,"idle_threshold_seconds":120,"session_locked":true,)"
                          R"("likely_present":false})");
        QTest::newRow("lock-unknown-idle-decides")
            << std::optional<qint64>(10) << std::optional<bool>() << 120
            << QByteArray(R"({"idle_seconds":10,"idle_threshold_seconds":120,"session_locked":null,)"
                          R"("likely_present":true})");
        QTest::newRow("nothing-known") << std::optional<qint64>() << std::optional<bool>() << 120
                                       << QByteArray(R"({"idle_seconds":null,"idle_threshold_seconds":120,)"
                                                     R"("session_locked":null,"likely_present":false})");
        QTest::newRow("own-threshold") << std::optional<qint64>(45) << std::optional<bool>(false) << 30
                                       << QByteArray(R"({"idle_seconds":45,"idle_threshold_seconds":30,)"
                                                     R"("session_locked":false,"likely_present":false})");
    }
    void presenceRecord()
    {
        QFETCH(std::optional<qint64>, idle);
        QFETCH(std::optional<bool>, locked);
        QFETCH(int, threshold);
        QFETCH(QByteArray, expected);
        PresenceSources sources{[&]() -> std::optional<std::int64_t> { return idle; }, [&] { return locked; }};
        QCOMPARE(text_of(get_presence_info(threshold, sources)), expected);
    }

    void failingSourcesReadAsUnknown()
    {
        PresenceSources sources{[]() -> std::optional<std::int64_t> { throw std::runtime_error("no display"); },
                                []() -> std::optional<bool> { throw std::runtime_error("no desktop"); }};
        QCOMPARE(text_of(get_presence_info(120, sources)),
                 QByteArray(R"({"idle_seconds":null,"idle_threshold_seconds":120,"session_locked":null,)"
                            R"("likely_present":false})"));
    }

    void systemReadingsNeverThrow()
    {
        const Json record = get_presence_info();
        QCOMPARE(record["idle_threshold_seconds"].get<int>(), 120);
        QVERIFY(record["idle_seconds"].is_null() || record["idle_seconds"].get<std::int64_t>() >= 0);
        // Linux cannot tell a locked session.
        QVERIFY(record["session_locked"].is_null());
        QVERIFY(record["likely_present"].is_boolean());
    }

    void idleTimeSurvivesTickWrap_data()
    {
        QTest::addColumn<quint64>("now");
        QTest::addColumn<quint32>("last_input");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("plain") << quint64(100000) << quint32(70000) << quint32(30000);
        QTest::newRow("past-49.7-days") << (quint64(1) << 32) + 5000 << quint32(0xFFFFFFFFu - 24999) << quint32(30000);
        QTest::newRow("many-wraps") << (quint64(7) << 32) + 40000 << quint32(10000) << quint32(30000);
        QTest::newRow("input-now") << (quint64(3) << 32) << quint32(0) << quint32(0);
    }
    void idleTimeSurvivesTickWrap()
    {
        QFETCH(quint64, now);
        QFETCH(quint32, last_input);
        QFETCH(quint32, expected);
        QCOMPARE(tarnwick::platform::ticks_since(now, last_input), expected);
    }

    void sessionLockFromInputDesktop_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("default-desktop") << true << "Default" << std::optional<bool>(false);
        QTest::newRow("default-any-case") << true << "DEFAULT" << std::optional<bool>(false);
        QTest::newRow("secure-desktop") << true << "Winlogon" << std::optional<bool>(true);
        QTest::newRow("screen-saver") << true << "Screen-saver" << std::optional<bool>(true);
        QTest::newRow("not-accessible") << false << "" << std::optional<bool>(true);
        QTest::newRow("name-unreadable") << true << "" << std::optional<bool>();
    }
    void sessionLockFromInputDesktop()
    {
        QFETCH(bool, opened);
        QFETCH(QString, name);
        QFETCH(std::optional<bool>, expected);
        QCOMPARE(tarnwick::platform::locked_from_input_desktop(opened, name.toStdString()), expected);
    }
};

QTEST_GUILESS_MAIN(PresenceTest)
#include "tst_presence.moc"
