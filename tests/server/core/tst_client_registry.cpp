#include <QtTest>

#include "server/core/client_registry.h"
#include "tests/support/manual_clock.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace std::chrono;

namespace {
WallTime at(std::int64_t micros)
{
    return WallTime(microseconds(micros));
}

ClientRecordPtr make_record(const std::string& id, const std::string& pc = "")
{
    auto r = std::make_shared<ClientRecord>(id, nullptr, "10.0.0.7", 9001, at(0));
    if (!pc.empty())
        r->set_identity(pc, "", {}, false);
    return r;
}
} // namespace

class TestClientRegistry : public QObject {
    Q_OBJECT
private slots:
    void isoTimes_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole-second") << qint64(1766300000) * 1000000 << "2025-12-21T06:53:20+00:00";
        QTest::newRow("micro-fraction") << qint64(1766300000) * 1000000 + 1234 << "2025-12-21T06:53:20.001234+00:00";
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00+00:00";
    }
    void isoTimes()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(iso_utc_micro(at(micros))), text);
    }

    void wallTimesKeepTheMicrosecond_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // The first three are held in a double just below their microsecond.
        QTest::newRow("one-micro") << 1766300000.000001 << "2025-12-21T06:53:20.000001+00:00";
        QTest::newRow("seven-micros") << 1766300000.000007 << "2025-12-21T06:53:20.000007+00:00";
        QTest::newRow("fraction") << 1766300000.654321 << "2025-12-21T06:53:20.654321+00:00";
        QTest::newRow("whole-second") << 1766300000.0 << "2025-12-21T06:53:20+00:00";
    }
    void wallTimesKeepTheMicrosecond()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(iso_utc_micro(wall_time(seconds))), text);
    }

    void connectionIdsAre32HexDigits()
    {
        const std::string a = new_connection_id(), b = new_connection_id();
        QCOMPARE(a.size(), std::size_t(32));
        QVERIFY(a.find_first_not_of("0123456789abcdef") == std::string::npos);
        QVERIFY(a != b);
    }

    void identifyUpdatesIndexAndFields()
    {
        auto clock = std::make_shared<test::ManualClock>(5.0);
        ClientRegistry registry(clock);
        registry.add(make_record("c1"));
        QVERIFY(registry.identified().empty());
        QVERIFY(!registry.identify("nope", "PC1"));

        clock->set_wall(6.5);
        auto r = registry.identify("c1", "PC1", "1.2", {"usb", "app"}, true);
        QVERIFY(r);
        QCOMPARE(registry.get_by_pc_name("PC1"), r);
        QCOMPARE(r->version(), std::string("1.2"));
        QCOMPARE(r->capabilities().size(), std::size_t(2));
        QVERIFY(r->authenticated());

        Json summary = connection_summary(*r);
        QCOMPARE(summary["address"].get<std::string>(), std::string("10.0.0.7:9001"));
        QCOMPARE(summary["connected_at"].get<std::string>(), std::string("1970-01-01T00:00:00+00:00"));
        QCOMPARE(summary["last_seen_at"].get<std::string>(), std::string("1970-01-01T00:00:06.500000+00:00"));
        std::vector<std::string> keys;
        for (auto it = summary.begin(); it != summary.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"connection_id", "address", "pc_name", "version", "capabilities",
                                                 "authenticated", "connected_at", "last_seen_at"}));

        // A rename drops the old mapping.
        registry.identify("c1", "PC2");
        QVERIFY(!registry.get_by_pc_name("PC1"));
        QCOMPARE(registry.get_by_pc_name("PC2"), r);

        clock->set_wall(9.0);
        QCOMPARE(registry.touch("c1"), r);
        QCOMPARE(r->last_seen_at(), at(9'000'000));
        QVERIFY(!registry.touch("nope"));
    }

    void duplicateNamesFollowTheLatest()
    {
        ClientRegistry registry;
        auto first = make_record("c1", "LAB-01");
        auto second = make_record("c2", "LAB-01");
        registry.add(first);
        registry.add(second);
        QCOMPARE(registry.get_by_pc_name("LAB-01"), second);

        // The earlier one ending leaves the name with the later one.
        QCOMPARE(registry.remove("c1"), first);
        QCOMPARE(registry.get_by_pc_name("LAB-01"), second);
        QVERIFY(!registry.remove("c1"));

        // Identifying the earlier one again would take the name back.
        registry.add(first);
        registry.identify("c1", "LAB-01");
        QCOMPARE(registry.get_by_pc_name("LAB-01"), first);
        registry.remove("c1");
        QVERIFY(!registry.get_by_pc_name("LAB-01"));
        QCOMPARE(registry.get_by_connection_id("c2"), second);
    }

    void snapshotsKeepAdditionOrder()
    {
        ClientRegistry registry;
        registry.add(make_record("b", "PC-B"));
        registry.add(make_record("a"));
        registry.add(make_record("c", "PC-C"));
        std::vector<std::string> ids;
        for (const auto& r : registry.all())
            ids.push_back(r->connection_id());
        QCOMPARE(ids, (std::vector<std::string>{"b", "a", "c"}));
        ids.clear();
        for (const auto& r : registry.identified())
            ids.push_back(r->connection_id());
        QCOMPARE(ids, (std::vector<std::string>{"b", "c"}));
    }
};

QTEST_GUILESS_MAIN(TestClientRegistry)
#include "tst_client_registry.moc"
