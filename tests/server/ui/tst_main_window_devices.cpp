#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "server/app/value_rules.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

using tarnwick::test::log_lines;

namespace {

constexpr int WAIT_MS = 10000;

MainWindow& labs_window(MainWindowFixture& fixture)
{
    MainWindow& w = fixture.build();
    test::show_at(&w, 1280, 800);
    w.show_page(MainWindow::LABS);
    test::settle();
    return w;
}

Json present_state(const char* app)
{
    return Json{{"app_monitor_enabled", true},
                {"focused_app", app},
                {"presence", {{"likely_present", true}, {"idle_seconds", 4}}},
                {"config_status", {{"status", "implemented"}}}};
}

bool online(const MainWindow& w, const std::string& pc)
{
    return record_online(w.devices().at(pc));
}

} // namespace

class MainWindowDevicesTest : public QObject {
    Q_OBJECT

private slots:
    void burstOfMergesRebuildsTheMapOnce()
    {
        MainWindowFixture fixture;
        MainWindow& w = labs_window(fixture);
        QTRY_VERIFY_WITH_TIMEOUT(!w.device_map_refresh_timer->isActive(), WAIT_MS);
        const int before = w.device_map_rebuilds;

        for (int i = 1; i <= 10; ++i)
            w.upsert_device(QStringLiteral("LAB1-PC%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(),
                            present_state("chrome.exe"));
        QVERIFY(w.device_map_refresh_timer->isActive());
        QCOMPARE(w.device_map_refresh_timer->interval(), 250);
        QCOMPARE(w.device_map_rebuilds, before);

        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->device_list->count(), 10, WAIT_MS);
        QCOMPARE(w.device_map_rebuilds, before + 1);
        QVERIFY(!w.device_map_refresh_timer->isActive());

        // A filter change rebuilds sooner than a merge.
        w.tab_map->device_search->setText(QStringLiteral("pc03"));
        QVERIFY(w.device_map_refresh_timer->isActive());
        QCOMPARE(w.device_map_refresh_timer->interval(), 120);
        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->device_list->count(), 1, WAIT_MS);
        QCOMPARE(w.device_map_rebuilds, before + 2);
        QCOMPARE(w.tab_map->device_list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("LAB1-PC03"));
    }

    void incidentMarksThePcShowsTheBannerAndAcknowledgementClearsIt()
    {
        MainWindowFixture fixture;
        MainWindow& w = labs_window(fixture);
        w.upsert_device("LAB1-PC01", present_state("code.exe"));
        w.upsert_device("LAB1-PC02", present_state("chrome.exe"));
        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->device_list->count(), 2, WAIT_MS);

        w.handle_security_event("agent/events/usb_inserted", "{}", Json{{"pc_name", "LAB1-PC02"}, {"drive", "E:"}});
        // Marked at once, shown without the merge delay.
        QVERIFY(record_has_incident(w.devices().at("LAB1-PC02")));
        QVERIFY(exactly_true(record_state(w.devices().at("LAB1-PC02")), "blockscreen_visible"));
        QVERIFY(w.device_map_refresh_timer->isActive());
        QCOMPARE(w.device_map_refresh_timer->interval(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->device_list->item(0)->data(Qt::UserRole).toString(),
                                  QStringLiteral("LAB1-PC02"), WAIT_MS);
        QCOMPARE(w.tab_map->incident_list->count(), 1);

        QVERIFY(w.incident_banner->isVisible());
        QCOMPARE(w.incident_title_lbl->text(), QStringLiteral("CRITICAL INCIDENT"));
        QCOMPARE(w.incident_detail_lbl->text(), QStringLiteral("LAB1-PC02: USB inserted - screen locked"));
        QVERIFY(w.incident_ack_btn->isEnabled());
        QVERIFY(w.incident_banner->styleSheet().contains(QStringLiteral("#FEF3F2")));
        // A critical incident stays until it is dealt with.
        QVERIFY(!w.incident_alert_timer->isActive());
        QCOMPARE(w.current_incident_alert_target, std::string("LAB1-PC02"));
        test::save_screenshot(&w, QStringLiteral("main_window_incident_banner"));

        QTest::mouseClick(w.incident_ack_btn, Qt::LeftButton);
        QVERIFY(!record_has_incident(w.devices().at("LAB1-PC02")));
        QVERIFY(exactly_false(record_state(w.devices().at("LAB1-PC02")), "blockscreen_visible"));
        QVERIFY(!w.incident_banner->isVisible());
        QVERIFY(log_lines(w).join('\n').contains(QStringLiteral("ACK [LAB1-PC02] incident cleared")));
        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->incident_list->count(), 0, WAIT_MS);
    }

    void contextMenuEntriesReachTheirOperations_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text_part");
        // Without a transport each operation stops at its first prompt, which names the PC.
        QTest::newRow("lock") << "Lock Screen"
                              << "dialog"
                              << "Block Screen - LAB1-PC01"
                              << "";
        QTest::newRow("push config") << "🚀 Push Config to LAB1-PC01"
                                     << "warning"
                                     << "Offline"
                                     << "Start the TCP server first.";
        QTest::newRow("shut down") << "Shut Down PC"
                                   << "confirm"
                                   << "Shut Down Selected PCs"
                                   << "LAB1-PC01";
    }

    void contextMenuEntriesReachTheirOperations()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text_part);
        MainWindowFixture fixture;
        MainWindow& w = labs_window(fixture);
        w.upsert_device("LAB1-PC01", present_state("code.exe"));
        w.handle_security_event("agent/events/usb_inserted", "{}", Json{{"pc_name", "LAB1-PC01"}, {"drive", "E:"}});

        QMenu menu;
        w.fill_device_context_menu(menu, QStringLiteral("LAB1-PC01"));
        QStringList texts;
        for (QAction* action : menu.actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(texts, (QStringList{"Refresh Status", "Lock Screen", "Unlock Screen", "Acknowledge Incident", "-",
                                     "🚀 Push Config to LAB1-PC01", "-", "Shut Down PC"}));

        QString dialog_title;
        QTimer::singleShot(0, &w, [&dialog_title] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog_title = dialog->windowTitle();
                dialog->reject();
            }
        });
        menu.actions().at(texts.indexOf(entry))->trigger();
        if (kind == QStringLiteral("dialog")) {
            QCOMPARE(dialog_title, title);
            QVERIFY(fixture.prompter.shown.empty());
            return;
        }
        QCOMPARE(fixture.prompter.shown.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(fixture.prompter.shown.back().kind), kind);
        QCOMPARE(QString::fromStdString(fixture.prompter.shown.back().title), title);
        QVERIFY(QString::fromStdString(fixture.prompter.shown.back().text).contains(text_part));
    }

    void warningBannerHidesByItsTimerAndViewSelectsThePc()
    {
        MainWindowFixture fixture;
        MainWindow& w = labs_window(fixture);
        w.upsert_device("LAB1-PC01", present_state("code.exe"));
        w.upsert_device("LAB1-PC03", present_state("code.exe"));
        w.handle_security_event("agent/events/blocked_app", "{}",
                                Json{{"pc_name", "LAB1-PC03"}, {"name", " chrome.exe "}});
        QVERIFY(w.incident_banner->isVisible());
        QCOMPARE(w.incident_detail_lbl->text(), QStringLiteral("LAB1-PC03: Blocked app accessed: chrome.exe"));
        QVERIFY(w.incident_alert_timer->isActive());
        QCOMPARE(w.incident_alert_timer->interval(), 12000);

        w.show_page(MainWindow::HOME);
        QTest::mouseClick(w.incident_view_btn, Qt::LeftButton);
        QCOMPARE(w.tab_map->selected_status(), QStringLiteral("all"));
        QVERIFY(w.tab_map->device_list->currentItem());
        QCOMPARE(w.tab_map->device_list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("LAB1-PC03"));
        QCOMPARE(w.tab_ctrl->device_name_lbl->text().contains(QStringLiteral("LAB1-PC03")), true);

        // The timer's end hides the banner and keeps the incident.
        QMetaObject::invokeMethod(w.incident_alert_timer, "timeout");
        QVERIFY(!w.incident_banner->isVisible());
        QVERIFY(record_has_incident(w.devices().at("LAB1-PC03")));
    }

    void offlineTimeoutOnTheStatusTimer()
    {
        MainWindowFixture fixture;
        MainWindow& w = labs_window(fixture);
        w.records().set_transport_running(true);
        w.upsert_device("LAB1-PC01", present_state("code.exe"));
        w.upsert_device("LAB1-PC02", present_state("code.exe"));

        fixture.clock->advance(30);
        w.note_heartbeat("LAB1-PC02", Json::object());
        QMetaObject::invokeMethod(w.timer, "timeout");
        QVERIFY(online(w, "LAB1-PC01"));

        fixture.clock->advance(16);
        QMetaObject::invokeMethod(w.timer, "timeout");
        QVERIFY(!online(w, "LAB1-PC01"));
        QVERIFY(online(w, "LAB1-PC02"));
        QTRY_COMPARE_WITH_TIMEOUT(w.dashboard_counts().offline, 1LL, WAIT_MS);

        // A disconnect notice is immediate; the next report brings the PC back.
        QVERIFY(w.set_device_online("LAB1-PC02", false));
        QVERIFY(!online(w, "LAB1-PC02"));
        QVERIFY(!w.set_device_online("LAB9-PC99", false));
        w.upsert_device("LAB1-PC02", Json::object());
        QVERIFY(online(w, "LAB1-PC02"));
    }

    void labsPageWithPcsInEachState()
    {
        MainWindowFixture fixture;
        MainWindow& w = labs_window(fixture);
        w.records().set_transport_running(true);
        w.upsert_device("LAB1-PC01", present_state("code.exe"));
        Json away = present_state("");
        away["presence"] = {{"likely_present", false}, {"idle_seconds", 420}};
        w.upsert_device("LAB1-PC02", away);
        Json locked = present_state("");
        locked["presence"] = {{"session_locked", true}, {"likely_present", true}};
        w.upsert_device("LAB1-PC03", locked);
        Json session = present_state("chrome.exe");
        session["session"] = {{"active", true}, {"session_name", "Maths"}, {"remaining_seconds", 600}};
        w.upsert_device("LAB1-PC04", session);
        Json different = present_state("notepad.exe");
        different["config_status"] = {{"status", "different"}};
        w.upsert_device("LAB2-PC01", different);
        w.upsert_device("LAB2-PC02", Json{{"app_monitor_enabled", false}});
        w.upsert_device("LAB2-PC03", present_state("code.exe"));
        QVERIFY(w.set_device_online("LAB2-PC03", false));
        w.handle_security_event("agent/events/blocked_tab", "{}",
                                Json{{"pc_name", "LAB2-PC02"}, {"title", "Games - Example"}});
        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->device_list->count(), 7, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w.device_map_refresh_timer->isActive(), WAIT_MS);
        test::settle();
        QCOMPARE(w.tab_map->device_list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("LAB2-PC02"));
        test::save_screenshot(&w, QStringLiteral("main_window_labs_devices"));
        w.tab_map->device_list->scrollToBottom();
        test::save_screenshot(&w, QStringLiteral("main_window_labs_devices_offline"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(MainWindowDevicesTest)
#include "tst_main_window_devices.moc"
