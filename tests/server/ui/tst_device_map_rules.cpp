#include <QTest>

#include "server/ui/tabs/device_map_rules.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

class DeviceMapRulesTest : public QObject {
    Q_OBJECT

private slots:
    void statusEntriesStandInOrder()
    {
        QStringList keys;
        for (const auto& e : status_filter_entries())
            keys << QString::fromUtf8(e.key);
        QCOMPARE(keys, QStringList({"all", "online", "offline", "incident", "locked", "session", "active", "config_ok",
                                    "config_different", "config_unknown", "present", "away"}));
        QCOMPARE(QString::fromUtf8(status_filter_entries()[0].entry_text), QStringLiteral("All Status"));
        QCOMPARE(QString::fromUtf8(status_filter_entries()[5].entry_text), QStringLiteral("In Session"));
    }

    void countButtonTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("afterSummary");
        QTest::newRow("online") << "online"
                                << "Online: 0" << QString::fromUtf8("Online  \u00B7  4");
        QTest::newRow("offline") << "offline"
                                 << "Offline: 0" << QString::fromUtf8("Offline  \u00B7  6");
        QTest::newRow("incident") << "incident"
                                  << "Incidents: 0" << QString::fromUtf8("Incidents  \u00B7  2");
        QTest::newRow("active-relabelled") << "active"
                                           << "Protected: 0" << QString::fromUtf8("Active  \u00B7  3");
    }
    void countButtonTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, initial);
        QFETCH(QString, afterSummary);
        DeviceSummaryCounts counts;
        counts.total = 10;
        counts.online = 4;
        counts.incidents = 2;
        counts.active = 3;
        for (const auto& e : status_filter_entries()) {
            if (QString::fromUtf8(e.key) != key)
                continue;
            QCOMPARE(count_button_initial_text(QString::fromUtf8(e.initial_label)), initial);
            QCOMPARE(count_button_text(QString::fromUtf8(e.summary_label), count_for_key(key, counts)), afterSummary);
        }
    }

    void offlineNeverNegative()
    {
        DeviceSummaryCounts counts;
        counts.total = 2;
        counts.online = 5;
        QCOMPARE(count_for_key(QStringLiteral("offline"), counts), 0LL);
        QCOMPARE(count_for_key(QStringLiteral("locked"), counts), 0LL);
    }

    void summaryTexts()
    {
        DeviceSummaryCounts counts{12, 5, 9, 2, 7, 6};
        QCOMPARE(device_summary_text(counts),
                 QStringLiteral("5/12 shown | 9 online | 7 active | 6 config OK | 2 incidents"));
        QCOMPARE(empty_state_text(0), QStringLiteral("No PCs found\nUse Find PCs to search a lab or subnet."));
        QCOMPARE(empty_state_text(3),
                 QStringLiteral("No PCs match the current filters\nClear filters or choose another lab."));
        QCOMPARE(selected_summary_text(0), QStringLiteral("0 selected"));
        QCOMPARE(selected_summary_text(3), QStringLiteral("3 selected"));
    }

    void incidentRows_data()
    {
        QTest::addColumn<Json>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("detail");
        QTest::newRow("full") << Json{{"device", "LAB1-PC01"},
                                      {"level", "critical"},
                                      {"text", "USB drive inserted"},
                                      {"detail", "E:"},
                                      {"time", "14:05:09"}}
                              << "14:05:09 | LAB1-PC01 | CRITICAL | USB drive inserted"
                              << "LAB1-PC01"
                              << "E:";
        QTest::newRow("all-missing") << Json::object() << "--:--:-- | Unknown | INFO | Incident detected"
                                     << ""
                                     << "";
        QTest::newRow("no-time") << Json{{"device", "PC2"}, {"level", "warning"}, {"text", "Blocked app"}}
                                 << "--:--:-- | PC2 | WARNING | Blocked app"
                                 << "PC2"
                                 << "";
        QTest::newRow("null-counts-as-missing")
            << Json{{"device", nullptr}, {"level", nullptr}} << "--:--:-- | Unknown | INFO | Incident detected"
            << ""
            << "";
    }
    void incidentRows()
    {
        QFETCH(Json, row);
        QFETCH(QString, text);
        QFETCH(QString, device);
        QFETCH(QString, detail);
        QCOMPARE(incident_row_text(row), text);
        QCOMPARE(incident_row_device(row), device);
        QCOMPARE(incident_row_detail(row), detail);
    }

    void reflow_data()
    {
        QTest::addColumn<int>("tabWidth");
        QTest::addColumn<int>("available");
        QTest::addColumn<bool>("oneRow");
        QTest::addColumn<int>("countColumns");
        QTest::addColumn<int>("actionColumns");
        QTest::newRow("narrow-floor") << 300 << 360 << false << 2 << 2;
        QTest::newRow("just-under-floor") << 439 << 360 << false << 2 << 2;
        QTest::newRow("medium") << 800 << 720 << false << 4 << 5;
        QTest::newRow("one-row-threshold") << 1130 << 1050 << true << 6 << 8;
        QTest::newRow("just-under-one-row") << 1129 << 1049 << false << 6 << 8;
        QTest::newRow("wide") << 1600 << 1520 << true << 6 << 11;
        QTest::newRow("very-wide-capped") << 3000 << 2920 << true << 6 << 11;
    }
    void reflow()
    {
        QFETCH(int, tabWidth);
        QFETCH(int, available);
        QFETCH(bool, oneRow);
        QFETCH(int, countColumns);
        QFETCH(int, actionColumns);
        QCOMPARE(reflow_available_width(tabWidth), available);
        QCOMPARE(tools_in_one_row(available), oneRow);
        QCOMPARE(count_button_columns(available), countColumns);
        QCOMPARE(quick_action_columns(available), actionColumns);
    }

    void buttonGridsLeaveEveryTextItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("widest");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("placed");
        // A 1600 px tab: eleven columns of about 133 px would cut a text that needs 140.
        QTest::newRow("wide-tab-long-text") << 1520 << 140 << 11 << 10;
        QTest::newRow("texts-fit-the-columns") << 1520 << 120 << 11 << 11;
        QTest::newRow("exact-fit-with-spacing") << 3 * 100 + 2 * 6 << 100 << 5 << 3;
        QTest::newRow("one-pixel-short") << 3 * 100 + 2 * 6 - 1 << 100 << 5 << 2;
        QTest::newRow("never-below-one") << 80 << 131 << 2 << 1;
        QTest::newRow("no-width-needed") << 400 << 0 << 4 << 4;
    }
    void buttonGridsLeaveEveryTextItsWidth()
    {
        QFETCH(int, width);
        QFETCH(int, widest);
        QFETCH(int, columns);
        QFETCH(int, placed);
        QCOMPARE(columns_that_fit(width, widest, 6, columns), placed);
    }

    void cardGrid_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("cardWidth");
        QTest::newRow("tiny-viewport") << 50 << 1 << 210;
        QTest::newRow("one-card") << 300 << 1 << 260;
        QTest::newRow("two-cards-widened") << 500 << 2 << 242;
        QTest::newRow("exact-fit") << 436 << 2 << 210;
        QTest::newRow("four-cards") << 1000 << 4 << 246;
    }
    void cardGrid()
    {
        QFETCH(int, viewport);
        QFETCH(int, columns);
        QFETCH(int, cardWidth);
        const CardGrid grid = device_card_grid(viewport);
        QCOMPARE(grid.columns, columns);
        QCOMPARE(grid.card_width, cardWidth);
    }
};

QTEST_GUILESS_MAIN(DeviceMapRulesTest)
#include "tst_device_map_rules.moc"
