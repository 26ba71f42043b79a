#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "server/ui/console_theme.h"
#include "server/ui/tabs/control_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::ControlTab;
using tarnwick::monitor::readable_text_colour;
using tarnwick::monitor::ThemeLook;

namespace {

QList<QPushButton*> command_buttons(const ControlTab& t)
{
    return {t.refresh_selected_btn, t.show_agent_btn,  t.screenshot_btn,    t.start_selected_btn,  t.stop_selected_btn,
            t.usb_on_btn,           t.usb_off_btn,     t.lock_selected_btn, t.unlock_selected_btn, t.attendance_btn,
            t.startup_on_btn,       t.startup_off_btn, t.ack_incident_btn};
}

QString enabled_pattern(const ControlTab& t)
{
    QString out;
    for (QPushButton* b : command_buttons(t))
        out += b->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

Json busy_state()
{
    return Json{{"tarnwick", true},
                {"app_monitor_enabled", false},
                {"app_monitor", true},
                {"browser_monitor", true},
                {"blockscreen_visible", true},
                {"start_with_windows", false},
                {"focused_app", "chrome.exe"},
                {"focused_window", "Quiz - Moodle"},
                {"session", {{"active", true}, {"session_name", "Lab A"}, {"remaining_seconds", 754}}},
                {"agent_active", true},
                {"config_status", {{"status", "revision_only"}, {"detail", "snapshot requested"}}},
                {"update_status", {{"status", "available"}, {"version", "1.4.0"}, {"percent", 0}}},
                {"last_command",
                 {{"command", "lock_screen"},
                  {"ok", true},
                  {"message", "Command applied"},
                  {"source_monitor", {{"name", "Front Desk"}}}}}};
}

} // namespace

class ControlTabTest : public QObject {
    Q_OBJECT

private slots:
    void nothingSelected()
    {
        ControlTab tab;
        QCOMPARE(tab.target_lbl->text(), QStringLiteral("No device selected"));
        QCOMPARE(tab.target_lbl->objectName(), QStringLiteral("commandTarget"));
        QCOMPARE(tab.device_name_lbl->text(), QStringLiteral("None"));
        QCOMPARE(tab.device_online_lbl->text(), QStringLiteral("No"));
        for (QLabel* l :
             {tab.device_usb_lbl, tab.device_app_lbl, tab.device_focus_lbl, tab.device_browser_lbl, tab.device_lock_lbl,
              tab.device_startup_lbl, tab.device_update_lbl, tab.device_last_command_lbl, tab.device_seen_lbl})
            QCOMPARE(l->text(), QStringLiteral("-"));
        QCOMPARE(tab.device_session_lbl->text(), QStringLiteral("Inactive"));
        QCOMPARE(tab.device_active_lbl->text(), QStringLiteral("Idle"));
        QCOMPARE(tab.device_config_lbl->text(), QStringLiteral("Unknown"));
        QCOMPARE(tab.device_incident_lbl->text(), QStringLiteral("No recent incidents"));
        // The teal of "no incident", darkened just enough to read on the light look's surfaces.
        QVERIFY(tab.device_incident_lbl->styleSheet().contains(
            readable_text_colour(QColor("#018786"), ThemeLook::light).name().toUpper()));
        QCOMPARE(enabled_pattern(tab), QStringLiteral("0000000000000"));
        QVERIFY(tab.log_console->isReadOnly());
    }

    void buttonTextsAndGroups_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("group");
        const QStringList texts{"Refresh Status",         "Show Agent",      "Take Screenshot",
                                "Start Monitoring",       "Stop Monitoring", "Enable USB Protection",
                                "Disable USB Protection", "Lock Screen",     "Unlock Screen",
                                "Show Attendance Prompt", "Enable Startup",  "Disable Startup",
                                "Clear Incident"};
        const QStringList groups{"Status", "Status", "Status", "Monitoring", "Monitoring", "Tarnwick", "Tarnwick",
                                 "Screen", "Screen", "Screen", "Startup",    "Startup",    "Incident"};
        for (int i = 0; i < texts.size(); ++i)
            QTest::newRow(qPrintable(texts[i])) << i << texts[i] << groups[i];
    }
    void buttonTextsAndGroups()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QString, group);
        ControlTab tab;
        QPushButton* button = command_buttons(tab)[index];
        QCOMPARE(button->text(), text);
        auto* box = qobject_cast<QGroupBox*>(button->parentWidget());
        QVERIFY(box);
        QCOMPARE(box->title(), group);
    }

    void detailLinesOfABusyDevice()
    {
        ControlTab tab;
        tab.set_device_detail("LAB1-PC01", busy_state(), true, "2026-03-01 14:05:09");
        QCOMPARE(tab.target_lbl->text(), QStringLiteral("LAB1-PC01"));
        QCOMPARE(tab.device_name_lbl->text(), QStringLiteral("LAB1-PC01"));
        QCOMPARE(tab.device_online_lbl->text(), QStringLiteral("Yes"));
        QCOMPARE(tab.device_usb_lbl->text(), QStringLiteral("On"));
        QCOMPARE(tab.device_app_lbl->text(), QStringLiteral("Off")); // the enabled flag wins
        QCOMPARE(tab.device_browser_lbl->text(), QStringLiteral("On"));
        QCOMPARE(tab.device_lock_lbl->text(), QStringLiteral("On"));
        QCOMPARE(tab.device_startup_lbl->text(), QStringLiteral("Off"));
        QCOMPARE(tab.device_focus_lbl->text(), QStringLiteral("chrome.exe - Quiz - Moodle"));
        QCOMPARE(tab.device_session_lbl->text(), QStringLiteral("Lab A (12:34)"));
        QCOMPARE(tab.device_active_lbl->text(), QStringLiteral("Active: USB, Browser, Session"));
        QCOMPARE(tab.device_config_lbl->text(), QStringLiteral("Revision Only - snapshot requested"));
        QCOMPARE(tab.device_update_lbl->text(), QStringLiteral("Available - v1.4.0 - 0%"));
        QCOMPARE(tab.device_last_command_lbl->text(),
                 QStringLiteral("lock_screen - OK - Front Desk - Command applied"));
        QCOMPARE(tab.device_seen_lbl->text(), QStringLiteral("2026-03-01 14:05:09"));
        // Locked, USB on, startup off.
        QCOMPARE(enabled_pattern(tab), QStringLiteral("1111101011100"));
    }

    void buttonEnabling_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Json>("state");
        QTest::addColumn<Json>("incident");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty-state-lock-and-unlock-alike") << "PC1" << Json::object() << Json() << "1111111111110";
        QTest::newRow("multi-selection-summary")
            << "2 devices selected"
            << Json{{"agent_active", true},
                    {"config_status", {{"status", "unknown"}, {"detail", "0/2 implemented, 0 different"}}}}
            << Json{{"level", "warning"}, {"text", "1 selected devices have active incidents"}} << "1111111101111";
        QTest::newRow("usb-missing-both-enabled")
            << "PC1" << Json{{"blockscreen_visible", false}} << Json() << "1111111101110";
        QTest::newRow("incident-without-name-ignored")
            << "" << Json::object() << Json{{"level", "critical"}} << "0000000000000";
    }
    void buttonEnabling()
    {
        QFETCH(QString, name);
        QFETCH(Json, state);
        QFETCH(Json, incident);
        QFETCH(QString, expected);
        ControlTab tab;
        tab.set_device_detail(name, state, true, "-", incident);
        QCOMPARE(enabled_pattern(tab), expected);
    }

    void incidentLineAndAlertStyle()
    {
        ControlTab tab;
        const Json incident{{"level", "critical"}, {"label", "USB drive inserted"}, {"time", "14:05:09"}};
        tab.set_device_detail("LAB1-PC03", Json{{"tarnwick", true}}, true, "-", incident);
        QCOMPARE(tab.device_incident_lbl->text(), QStringLiteral("CRITICAL: USB drive inserted\nTime: 14:05:09"));
        QVERIFY(tab.device_incident_lbl->styleSheet().contains("#B00020"));
        QVERIFY(tab.device_incident_lbl->styleSheet().contains("bold"));
        QVERIFY(tab.ack_incident_btn->isEnabled());
        QVERIFY(tab.ack_incident_btn->styleSheet().contains("#B00020"));
        QVERIFY(tab.ack_incident_btn->styleSheet().contains("#8F001A"));

        tab.set_device_detail("LAB1-PC03", Json{{"tarnwick", true}}, true, "-");
        QVERIFY(!tab.ack_incident_btn->isEnabled());
        QCOMPARE(tab.ack_incident_btn->styleSheet(), QString());
        QCOMPARE(tab.device_incident_lbl->text(), QStringLiteral("No recent incidents"));

        tab.set_incident(Json{{"level", "warning"}, {"text", "Blocked app"}, {"detail", "game.exe"}});
        QCOMPARE(tab.device_incident_lbl->text(), QStringLiteral("WARNING: Blocked app\nDetail: game.exe"));
        QVERIFY(tab.device_incident_lbl->styleSheet().contains(
            readable_text_colour(QColor("#B26A00"), ThemeLook::light).name().toUpper()));
    }

    void agentTextsAreNeverMarkup()
    {
        ControlTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 900, 700));
        tab.set_device_detail("<b>PC</b>", Json{{"focused_window", "<img src=\"x\">Quiz"}}, true, "-");
        QCOMPARE(tab.target_lbl->textFormat(), Qt::PlainText);
        QCOMPARE(tab.device_focus_lbl->textFormat(), Qt::PlainText);
        QCOMPARE(tab.device_focus_lbl->text(), QStringLiteral("<img src=\"x\">Quiz"));
    }

    void screenshots()
    {
        ControlTab empty;
        QVERIFY(tarnwick::test::show_at(&empty, 1100, 800));
        QVERIFY(!tarnwick::test::save_screenshot(&empty, "control_empty").isEmpty());

        ControlTab filled;
        QVERIFY(tarnwick::test::show_at(&filled, 1100, 800));
        filled.set_device_detail("LAB1-PC01", busy_state(), true, "2026-03-01 14:05:09",
                                 Json{{"level", "critical"},
                                      {"label", "USB drive inserted"},
                                      {"time", "14:05:09"},
                                      {"detail", "Drive E:"},
                                      {"event", "usb_inserted"}});
        filled.log_console->append("LOCK [LAB1-PC01] Lock screen sent");
        filled.log_console->append("REPLY [LAB1-PC01] Command applied");
        QVERIFY(!tarnwick::test::save_screenshot(&filled, "control_filled").isEmpty());

        ControlTab multi;
        QVERIFY(tarnwick::test::show_at(&multi, 1100, 800));
        multi.set_device_detail(
            "3 devices selected",
            Json{{"agent_active", true},
                 {"config_status", {{"status", "unknown"}, {"detail", "1/3 implemented, 1 different"}}}},
            true, "2/3 online, 1 active",
            Json{{"level", "warning"}, {"text", "1 selected devices have active incidents"}});
        QVERIFY(!tarnwick::test::save_screenshot(&multi, "control_multi_selection").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(ControlTabTest)
#include "tst_control_tab.moc"
