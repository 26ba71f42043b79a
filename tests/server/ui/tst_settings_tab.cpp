#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include "server/ui/tabs/settings_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::SettingsTab;

namespace {

Json defaults()
{
    return Json{{"monitor_name", ""},
                {"default_port", 9001},
                {"scan_timeout_ms", 800},
                {"offline_timeout_seconds", 45},
                {"network_scan_interval_seconds", 0},
                {"confirm_disruptive", true},
                {"theme", "light"},
                {"density", "comfortable"},
                {"device_view", "cards"}};
}

Json with(Json base, const Json& changes)
{
    for (const auto& [k, v] : changes.items())
        base[k] = v;
    return base;
}

} // namespace

class SettingsTabTest : public QObject {
    Q_OBJECT

private slots:
    void startsOnGeneralWithDefaults()
    {
        SettingsTab tab;
        QCOMPARE(tab.categories->objectName(), QStringLiteral("settingsCategories"));
        QCOMPARE(tab.pages->objectName(), QStringLiteral("settingsPages"));
        QCOMPARE(tab.categories->width(), 180);
        QCOMPARE(tab.categories->count(), 4);
        const QStringList names{"General", "Appearance", "Import & Export", "Advanced"};
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(tab.categories->item(i)->text(), names[i]);
            QCOMPARE(tab.pages->widget(i)->objectName(), QStringLiteral("settingsCard"));
            auto* heading = tab.pages->widget(i)->findChild<QLabel*>("settingsHeading");
            QVERIFY(heading);
            QCOMPARE(heading->text(), names[i]);
        }
        QCOMPARE(tab.categories->currentRow(), 0);
        QCOMPARE(tab.pages->currentIndex(), 0);
        QCOMPARE(tab.values(), defaults());
        QCOMPARE(tab.backup_summary->text(), QStringLiteral("No saved configuration summary available"));
        QCOMPARE(tab.backup_summary->objectName(), QStringLiteral("settingsSummary"));
        QCOMPARE(tab.findChild<QLabel*>("pageTitle")->text(), QStringLiteral("Settings"));
    }

    void choosingACategoryShowsItsPage()
    {
        SettingsTab tab;
        tab.categories->setCurrentRow(2);
        QCOMPARE(tab.pages->currentIndex(), 2);
        tab.categories->setCurrentRow(3);
        QCOMPARE(tab.pages->currentIndex(), 3);
    }

    void fieldRangesAndChoices()
    {
        SettingsTab tab;
        QCOMPARE(tab.default_port_input->minimum(), 1);
        QCOMPARE(tab.default_port_input->maximum(), 65535);
        QCOMPARE(tab.scan_timeout_input->minimum(), 100);
        QCOMPARE(tab.scan_timeout_input->maximum(), 10000);
        QCOMPARE(tab.scan_timeout_input->suffix(), QStringLiteral(" ms"));
        QCOMPARE(tab.offline_timeout_input->minimum(), 5);
        QCOMPARE(tab.offline_timeout_input->maximum(), 600);
        QCOMPARE(tab.offline_timeout_input->suffix(), QStringLiteral(" seconds"));
        const QStringList scans{"Off",           "Every 5 minutes", "Every 15 minutes", "Hourly",
                                "Every 6 hours", "Daily",           "Weekly",           "Monthly (30 days)"};
        const QList<int> seconds{0, 300, 900, 3600, 21600, 86400, 604800, 2592000};
        QCOMPARE(tab.network_scan_interval->count(), scans.size());
        for (int i = 0; i < scans.size(); ++i) {
            QCOMPARE(tab.network_scan_interval->itemText(i), scans[i]);
            QCOMPARE(tab.network_scan_interval->itemData(i).toInt(), seconds[i]);
        }
        QCOMPARE(tab.theme_combo->itemText(0), QStringLiteral("System"));
        QCOMPARE(tab.theme_combo->itemText(2), QStringLiteral("Dark"));
        QCOMPARE(tab.density_combo->itemText(1), QStringLiteral("Compact"));
        QCOMPARE(tab.device_view_combo->itemText(1), QStringLiteral("List"));
        QCOMPARE(tab.confirm_disruptive->text(),
                 QStringLiteral("Confirm disruptive actions such as stopping sessions"));
    }

    void applyValues_data()
    {
        QTest::addColumn<Json>("given");
        QTest::addColumn<Json>("shown");
        QTest::newRow("missing-record-is-empty") << Json() << defaults();
        QTest::newRow("scan-timeout-clamped-up")
            << Json{{"scan_timeout_ms", 50}} << with(defaults(), {{"scan_timeout_ms", 100}});
        QTest::newRow("scan-timeout-clamped-down")
            << Json{{"scan_timeout_ms", 99999}} << with(defaults(), {{"scan_timeout_ms", 10000}});
        QTest::newRow("offline-zero-is-default")
            << Json{{"offline_timeout_seconds", 0}} << with(defaults(), {{"offline_timeout_seconds", 45}});
        QTest::newRow("offline-clamped") << Json{{"offline_timeout_seconds", 2}}
                                         << with(defaults(), {{"offline_timeout_seconds", 5}});
        QTest::newRow("port-as-text") << Json{{"default_port", " 9101 "}} << with(defaults(), {{"default_port", 9101}});
        QTest::newRow("port-not-a-number") << Json{{"default_port", "abc"}} << defaults();
        QTest::newRow("port-clamped") << Json{{"default_port", 70000}} << with(defaults(), {{"default_port", 65535}});
        QTest::newRow("port-huge") << Json{{"default_port", 1e15}} << with(defaults(), {{"default_port", 65535}});
        QTest::newRow("scan-interval-unknown-is-off") << Json{{"network_scan_interval_seconds", 120}} << defaults();
        QTest::newRow("scan-interval-weekly") << Json{{"network_scan_interval_seconds", 604800}}
                                              << with(defaults(), {{"network_scan_interval_seconds", 604800}});
        QTest::newRow("confirm-false") << Json{{"confirm_disruptive", false}}
                                       << with(defaults(), {{"confirm_disruptive", false}});
        QTest::newRow("confirm-zero-is-false")
            << Json{{"confirm_disruptive", 0}} << with(defaults(), {{"confirm_disruptive", false}});
        QTest::newRow("unknown-theme-selects-system")
            << Json{{"theme", "neon"}} << with(defaults(), {{"theme", "system"}});
        QTest::newRow("dark-compact-list")
            << Json{{"theme", "dark"}, {"density", "compact"}, {"device_view", "list"}}
            << with(defaults(), {{"theme", "dark"}, {"density", "compact"}, {"device_view", "list"}});
        QTest::newRow("name-trimmed-on-read")
            << Json{{"monitor_name", "  Room 4  "}} << with(defaults(), {{"monitor_name", "Room 4"}});
    }
    void applyValues()
    {
        QFETCH(Json, given);
        QFETCH(Json, shown);
        SettingsTab tab;
        tab.apply_values(Json{{"theme", "dark"}, {"scan_timeout_ms", 3000}, {"confirm_disruptive", false}});
        tab.apply_values(given);
        QCOMPARE(tab.values(), shown);
    }

    void bothSaveButtonsEmitTheSameRecord()
    {
        SettingsTab tab;
        tab.apply_values(Json{{"monitor_name", "Room 4"}, {"theme", "dark"}, {"network_scan_interval_seconds", 900}});
        QSignalSpy spy(&tab, &SettingsTab::save_requested);
        QTest::mouseClick(tab.save_general_btn, Qt::LeftButton);
        QTest::mouseClick(tab.apply_appearance_btn, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).value<Json>(), spy.at(1).at(0).value<Json>());
        QCOMPARE(spy.at(0).at(0).value<Json>(), tab.values());
        QCOMPARE(tab.save_general_btn->text(), QStringLiteral("Save General Settings"));
        QCOMPARE(tab.save_general_btn->objectName(), QStringLiteral("primaryButton"));
        QCOMPARE(tab.apply_appearance_btn->text(), QStringLiteral("Apply Appearance"));
    }

    void requestButtons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("export-connections")
            << "Export PC Connections" << QByteArray(SIGNAL(connections_export_requested()));
        QTest::newRow("import-connections")
            << "Import PC Connections" << QByteArray(SIGNAL(connections_import_requested()));
        QTest::newRow("export-rules") << "Export Policies & Rules" << QByteArray(SIGNAL(rules_export_requested()));
        QTest::newRow("import-rules") << "Import Policies & Rules" << QByteArray(SIGNAL(rules_import_requested()));
        QTest::newRow("reset-layout") << "Reset Window Layout" << QByteArray(SIGNAL(reset_layout_requested()));
        QTest::newRow("diagnostics") << "Export Diagnostics" << QByteArray(SIGNAL(diagnostics_requested()));
    }
    void requestButtons()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, signal);
        SettingsTab tab;
        QSignalSpy spy(&tab, signal.constData());
        QSignalSpy saves(&tab, &SettingsTab::save_requested);
        QPushButton* button = nullptr;
        for (QPushButton* b : tab.findChildren<QPushButton*>())
            if (b->text().replace("&&", "&") == text)
                button = b;
        QVERIFY(button);
        button->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(saves.count(), 0);
    }

    void backupSummary()
    {
        SettingsTab tab;
        tab.set_backup_summary(2, 31, 1);
        QCOMPARE(tab.backup_summary->text(),
                 QStringLiteral("Current Monitor data: 2 saved lab(s), 31 saved PC connection(s), and 1 policy "
                                "template(s)."));
    }

    void screenshots()
    {
        SettingsTab tab;
        tab.set_backup_summary(2, 31, 1);
        QVERIFY(tarnwick::test::show_at(&tab, 900, 560));
        const QStringList names{"general", "appearance", "import_export", "advanced"};
        for (int i = 0; i < names.size(); ++i) {
            tab.categories->setCurrentRow(i);
            QVERIFY(!tarnwick::test::save_screenshot(&tab, "settings_tab_" + names[i]).isEmpty());
        }
    }
};

TARNWICK_WIDGET_TEST_MAIN(SettingsTabTest)
#include "tst_settings_tab.moc"
