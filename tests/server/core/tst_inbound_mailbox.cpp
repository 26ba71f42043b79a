#include <QtTest>

#include <string>
#include <vector>

#include "server/core/inbound_mailbox.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

InboundItem item(int signal, const std::string& name)
{
    return InboundItem{signal, Json{{"name", name}}, {}};
}

// Everything waiting, as "name" of each item (a notice as "notice: <text>").
std::vector<std::string> take_all(InboundMailbox& box)
{
    std::vector<std::string> out;
    bool more = true;
    while (more)
        for (const auto& i : box.take(more))
            out.push_back(i.signal == InboundMailbox::NOTICE ? "notice: " + i.text
                                                             : i.payload.value("name", std::string()));
    return out;
}

using Names = std::vector<std::string>;

} // namespace

class TestInboundMailbox : public QObject {
    Q_OBJECT
private slots:
    void newerStatusGoesBehindWhatCameBetween()
    {
        InboundMailbox box({}, {});
        box.put("c1", "LAB-01", InboundPolicy::latest, "statuses", item(1, "status-1"), "status:LAB-01");
        box.put("c1", "LAB-01", InboundPolicy::vital, "replies", item(2, "reply"));
        box.put("c1", "LAB-01", InboundPolicy::latest, "statuses", item(1, "status-2"), "status:LAB-01");
        box.put("c1", "LAB-01", InboundPolicy::latest, "statuses", item(1, "other-pc"), "status:LAB-02");
        // The reply's older state never lands on top of the newer status.
        QCOMPARE(take_all(box), (Names{"reply", "status-2", "other-pc"}));
    }

    void boundsDropAndCloseByPolicy_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("kept");
        QTest::newRow("bounded-item-dropped")
            << int(InboundPolicy::bounded) << int(InboundMailbox::Outcome::dropped) << false;
        QTest::newRow("new-latest-key-dropped")
            << int(InboundPolicy::latest) << int(InboundMailbox::Outcome::dropped) << false;
        QTest::newRow("vital-item-kept-and-the-connection-closes")
            << int(InboundPolicy::vital) << int(InboundMailbox::Outcome::close_connection) << true;
        QTest::newRow("control-item-kept")
            << int(InboundPolicy::control) << int(InboundMailbox::Outcome::queued) << true;
    }
    void boundsDropAndCloseByPolicy()
    {
        QFETCH(int, policy);
        QFETCH(int, outcome);
        QFETCH(bool, kept);
        InboundOptions o;
        o.max_items_per_connection = 2;
        InboundMailbox box(o, {});
        box.put("c1", "LAB-01", InboundPolicy::bounded, "events", item(1, "e1"));
        box.put("c1", "LAB-01", InboundPolicy::bounded, "events", item(1, "e2"));
        // Another connection has a bound of its own.
        QCOMPARE(int(box.put("c2", "LAB-02", InboundPolicy::bounded, "events", item(1, "other"))),
                 int(InboundMailbox::Outcome::queued));
        QCOMPARE(int(box.put("c1", "LAB-01", InboundPolicy(policy), "events", item(1, "over"), "k")), outcome);
        Names expected{"e1", "e2", "other"};
        if (kept)
            expected.push_back("over");
        else
            expected.push_back("notice: LAB-01: 1 events dropped: they came faster than the window could take them");
        QCOMPARE(take_all(box), expected);
    }

    void closingConnectionKeepsOnlyWhatMustNotBeLost()
    {
        InboundOptions o;
        o.max_items_per_connection = 1;
        InboundMailbox box(o, {});
        box.put("c1", "LAB-01", InboundPolicy::bounded, "events", item(1, "e1"));
        QCOMPARE(int(box.put("c1", "LAB-01", InboundPolicy::vital, "replies", item(2, "awaited"))),
                 int(InboundMailbox::Outcome::close_connection));
        // Once closing, the rest of what was read is dropped, what is vital still kept.
        QCOMPARE(int(box.put("c1", "LAB-01", InboundPolicy::vital, "replies", item(2, "awaited-2"))),
                 int(InboundMailbox::Outcome::queued));
        box.put("c1", "LAB-01", InboundPolicy::bounded, "events", item(1, "e2"));
        box.put("c1", "LAB-01", InboundPolicy::control, "notices", item(3, "disconnected"));
        box.end_connection("c1");
        QCOMPARE(take_all(box),
                 (Names{"e1", "awaited", "awaited-2",
                        "notice: LAB-01: 1 events dropped: they came faster than the window could take them",
                        "disconnected"}));
        QCOMPARE(box.queued_items(), std::size_t(0));
        QCOMPARE(box.queued_bytes(), std::size_t(0));
    }

    void totalBoundCoversEveryConnection()
    {
        InboundOptions o;
        o.max_bytes_total = 3 * (approximate_size(item(1, "e0").payload) + 200);
        InboundMailbox box(o, {});
        int queued = 0;
        for (int i = 0; i < 10; ++i)
            if (box.put("c" + std::to_string(i), "PC", InboundPolicy::bounded, "events", item(1, "e")) ==
                InboundMailbox::Outcome::queued)
                ++queued;
        QVERIFY(queued >= 1 && queued < 10);
        QVERIFY(box.queued_bytes() <= o.max_bytes_total);
    }

    void wakesOnceUntilTheWindowHasTakenEverything()
    {
        bool woken = false;
        InboundOptions o;
        o.batch = 2;
        InboundMailbox box(o, [&] { woken = true; });
        box.put("c1", "PC", InboundPolicy::bounded, "events", item(1, "e1"));
        QVERIFY(woken);
        woken = false;
        box.put("c1", "PC", InboundPolicy::bounded, "events", item(1, "e2"));
        box.put("c1", "PC", InboundPolicy::bounded, "events", item(1, "e3"));
        QVERIFY(!woken);
        bool more = false;
        QCOMPARE(box.take(more).size(), std::size_t(2));
        QVERIFY(more);
        box.put("c1", "PC", InboundPolicy::bounded, "events", item(1, "e4"));
        QVERIFY(!woken); // the owner takes again anyway
        QCOMPARE(box.take(more).size(), std::size_t(2));
        QVERIFY(!more);
        box.put("c1", "PC", InboundPolicy::bounded, "events", item(1, "e5"));
        QVERIFY(woken);
    }
};

QTEST_GUILESS_MAIN(TestInboundMailbox)
#include "tst_inbound_mailbox.moc"
