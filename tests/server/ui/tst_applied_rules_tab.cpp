#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include "server/ui/tabs/applied_rules_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::AppliedRulesTab;

namespace {

Json lab()
{
    const Json x = Json{{"tarnwick", true},
                        {"app_monitor_enabled", true},
                        {"browser_monitor_enabled", true},
                        {"app", {{"apps", {"games.exe", "steam.exe"}}}},
                        {"browser",
                         {{"mode", "Block everything except..."},
                          {"browser_list", {"chrome.exe", "msedge.exe"}},
                          {"whitelisted_tabs", {"moodle", "docs"}},
                          {"default_actions", {"close_tab", "lock_screen"}},
                          {"rule_actions", {{"docs", {"close_tab"}}, {"moodle", {"close_tab", "lock_screen"}}}}}}};
    auto pc = [](const char* status, const Json& runtime) {
        Json state{{"config_status", {{"status", status}}}};
        if (!runtime.is_null())
            state["current_config"] = Json{{"runtime", runtime}};
        return Json{{"online", true}, {"state", state}};
    };
    return Json{{"LAB2-PC01", pc("implemented", x)},
                {"LAB2-PC02", pc("implemented", x)},
                {"LAB2-PC03", pc("different", Json{{"tarnwick", false}})},
                {"LAB2-PC04", pc("pending", Json())},
                {"LAB2-PC05", Json{{"online", false}}}};
}

} // namespace

class AppliedRulesTabTest : public QObject {
    Q_OBJECT

private slots:
    void startsEmpty()
    {
        AppliedRulesTab tab;
        QCOMPARE(tab.summary_label->text(), QStringLiteral("No active agents"));
        QCOMPARE(tab.summary_label->objectName(), QStringLiteral("appliedRulesSummary"));
        QCOMPARE(tab.majority_label->text(), QStringLiteral("Majority: -"));
        QCOMPARE(tab.implemented_label->text(), QStringLiteral("Implemented: 0"));
        QCOMPARE(tab.different_label->text(), QStringLiteral("Different: 0"));
        QCOMPARE(tab.unknown_label->text(), QStringLiteral("Unknown: 0"));
        QCOMPARE(tab.majority_label->minimumWidth(), 140);
        QCOMPARE(tab.refresh_btn->text(), QStringLiteral("Request Snapshots"));
        QCOMPARE(tab.rules_table->horizontalHeaderItem(0)->text(), QStringLiteral("Rule Area"));
        QCOMPARE(tab.rules_table->horizontalHeaderItem(1)->text(), QStringLiteral("Applied Value"));
        QCOMPARE(tab.status_table->horizontalHeaderItem(2)->text(), QStringLiteral("Devices"));
        QCOMPARE(tab.rules_table->rowCount(), 1);
        QCOMPARE(tab.rules_table->item(0, 0)->text(), QStringLiteral("Snapshot"));
        QCOMPARE(tab.detail_text->toPlainText(), QStringLiteral("No rule snapshots have been received yet."));
        for (QTableWidget* t : {tab.rules_table, tab.status_table}) {
            QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
            QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
            QVERIFY(t->alternatingRowColors());
            QVERIFY(t->horizontalHeader()->stretchLastSection());
        }
        QVERIFY(tab.detail_text->isReadOnly());
    }

    void requestButtonEmits()
    {
        AppliedRulesTab tab;
        QSignalSpy spy(&tab, &AppliedRulesTab::snapshots_requested);
        tab.refresh_btn->click();
        QCOMPARE(spy.count(), 1);
    }

    void fillsFromTheDeviceTable()
    {
        AppliedRulesTab tab;
        tab.set_devices(lab());
        QCOMPARE(tab.summary_label->text(), QStringLiteral("4 active/online agents | 3 snapshots | 1 unknown"));
        QCOMPARE(tab.majority_label->text(), QStringLiteral("Majority: 2/3 snapshots"));
        QCOMPARE(tab.implemented_label->text(), QStringLiteral("Implemented: 2"));
        QCOMPARE(tab.different_label->text(), QStringLiteral("Different: 1"));
        QCOMPARE(tab.unknown_label->text(), QStringLiteral("Unknown: 1"));
        QCOMPARE(tab.rules_table->rowCount(), 10);
        QCOMPARE(tab.rules_table->item(6, 0)->text(), QStringLiteral("Whitelisted Tabs"));
        QCOMPARE(tab.rules_table->item(6, 1)->text(), QStringLiteral("docs, moodle"));
        QCOMPARE(tab.status_table->rowCount(), 4);
        QCOMPARE(tab.status_table->item(0, 0)->text(), QStringLiteral("Majority rules"));
        QCOMPARE(tab.status_table->item(0, 1)->text(), QStringLiteral("2"));
        QCOMPARE(tab.status_table->item(0, 2)->text(), QStringLiteral("LAB2-PC01, LAB2-PC02"));
        QCOMPARE(tab.status_table->item(3, 2)->text(), QStringLiteral("LAB2-PC04"));
        QVERIFY(tab.detail_text->toPlainText().contains("Raw majority runtime snapshot:"));

        // Nothing is kept between calls.
        tab.set_devices(Json::object());
        QCOMPARE(tab.rules_table->rowCount(), 1);
        QCOMPARE(tab.status_table->item(0, 1)->text(), QStringLiteral("0"));
    }

    void screenshots()
    {
        AppliedRulesTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1100, 720));
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "applied_rules_tab_empty").isEmpty());
        tab.set_devices(lab());
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "applied_rules_tab_filled").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(AppliedRulesTabTest)
#include "tst_applied_rules_tab.moc"
