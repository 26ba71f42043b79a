#include <QTest>

#include "server/ui/tabs/control_rules.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

class ControlRulesTest : public QObject {
    Q_OBJECT

private slots:
    void focusText_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("app-and-title") << Json{{"focused_app", "chrome.exe"}, {"window_title", "Quiz"}}
                                       << "chrome.exe - Quiz";
        QTest::newRow("fallback-keys") << Json{{"focused_app", ""},
                                               {"foreground_app", "word.exe"},
                                               {"active_window", "Essay"}}
                                       << "word.exe - Essay";
        QTest::newRow("app-only") << Json{{"focus_app", "calc.exe"}} << "calc.exe";
        QTest::newRow("title-only") << Json{{"focused_window", "Desktop"}} << "Desktop";
        QTest::newRow("nothing") << Json::object() << "-";
    }
    void focusText()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(control_focus_text(state), expected);
    }

    void sessionText_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << Json{{"session",
                                        {{"active", true}, {"session_name", "Lab A"}, {"remaining_seconds", 754}}}}
                               << "Lab A (12:34)";
        QTest::newRow("name-fallback") << Json{{"session",
                                                {{"active", true}, {"name", "Exam"}, {"remaining_seconds", 5}}}}
                                       << "Exam (00:05)";
        QTest::newRow("default-name-no-remaining") << Json{{"session", {{"active", true}}}} << "Session (00:00)";
        QTest::newRow("null-remaining") << Json{{"session", {{"active", true}, {"remaining_seconds", nullptr}}}}
                                        << "Session (00:00)";
        QTest::newRow("minutes-above-99")
            << Json{{"session", {{"active", 1}, {"remaining_seconds", 6125}}}} << "Session (102:05)";
        QTest::newRow("inactive") << Json{{"session", {{"active", false}, {"session_name", "Lab A"}}}} << "Inactive";
        QTest::newRow("not-an-object") << Json{{"session", "Lab A"}} << "Inactive";
        QTest::newRow("missing") << Json::object() << "Inactive";
    }
    void sessionText()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(control_session_text(state), expected);
    }

    void activityText_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("agent-active-only") << Json{{"agent_active", true}} << "Active";
        QTest::newRow("agent-active-wins-over-session")
            << Json{{"agent_active", true}, {"session", {{"active", true}}}} << "Active";
        QTest::newRow("all-parts") << Json{{"agent_active", true},
                                           {"tarnwick", true},
                                           {"app_monitor", true},
                                           {"browser_monitor_enabled", true},
                                           {"session", {{"active", true}}}}
                                   << "Active: USB, Apps, Browser, Session";
        QTest::newRow("session-only") << Json{{"session", {{"active", true}}}} << "Active: Session";
        QTest::newRow("enabled-flag-wins") << Json{{"app_monitor_enabled", false}, {"app_monitor", true}} << "Idle";
        QTest::newRow("browser-enabled-flag-wins")
            << Json{{"browser_monitor_enabled", true}, {"browser_monitor", false}} << "Active: Browser";
        QTest::newRow("idle") << Json{{"tarnwick", false}} << "Idle";
        QTest::newRow("empty") << Json::object() << "Idle";
    }
    void activityText()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(control_activity_text(state), expected);
    }

    void configText_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << Json::object() << "Unknown";
        QTest::newRow("empty-record") << Json{{"config_status", Json::object()}} << "Unknown";
        QTest::newRow("not-object") << Json{{"config_status", "implemented"}} << "Unknown";
        QTest::newRow("status-only") << Json{{"config_status", {{"status", "implemented"}}}} << "Implemented";
        QTest::newRow("underscored-with-detail")
            << Json{{"config_status", {{"status", "revision_only"}, {"detail", "  rev 4 "}}}}
            << "Revision Only - rev 4";
        QTest::newRow("empty-status") << Json{{"config_status", {{"status", ""}, {"detail", "x"}}}} << "Unknown - x";
        QTest::newRow("blank-detail-dropped")
            << Json{{"config_status", {{"status", "pending"}, {"detail", "   "}}}} << "Pending";
    }
    void configText()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(control_config_text(state), expected);
    }

    void updateText_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << Json::object() << "-";
        QTest::newRow("empty") << Json{{"update_status", Json::object()}} << "-";
        QTest::newRow("full") << Json{{"update_status",
                                       {{"status", "download_progress"},
                                        {"version", "1.4.0"},
                                        {"percent", 42},
                                        {"message", "Downloading"}}}}
                              << "Download Progress - v1.4.0 - 42% - Downloading";
        QTest::newRow("percent-zero-shown")
            << Json{{"update_status", {{"status", "available"}, {"percent", 0}}}} << "Available - 0%";
        QTest::newRow("percent-null-dropped")
            << Json{{"update_status", {{"status", "available"}, {"percent", nullptr}}}} << "Available";
        QTest::newRow("no-status-reads-unknown") << Json{{"update_status", {{"version", "2.0"}}}} << "Unknown - v2.0";
    }
    void updateText()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(control_update_text(state), expected);
    }

    void lastCommandText_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << Json::object() << "-";
        QTest::newRow("full") << Json{{"last_command",
                                       {{"command", "lock_screen"},
                                        {"ok", true},
                                        {"message", " Command applied "},
                                        {"source_monitor", {{"id", "m1"}, {"name", "Front Desk"}}}}}}
                              << "lock_screen - OK - Front Desk - Command applied";
        QTest::newRow("id-when-no-name")
            << Json{{"last_command", {{"command", "stop"}, {"ok", false}, {"source_monitor", {{"id", "m1"}}}}}}
            << "stop - Failed - m1";
        QTest::newRow("host-when-no-id") << Json{{"last_command",
                                                  {{"ok", true}, {"source_monitor", {{"host", "10.0.0.2"}}}}}}
                                         << "command - OK - 10.0.0.2";
        QTest::newRow("no-source") << Json{{"last_command", {{"command", "start"}, {"ok", true}, {"message", ""}}}}
                                   << "start - OK - unknown monitor";
        QTest::newRow("empty-source") << Json{{"last_command",
                                               {{"command", "start"}, {"source_monitor", Json::object()}}}}
                                      << "start - Failed - unknown monitor";
    }
    void lastCommandText()
    {
        QFETCH(Json, state);
        QFETCH(QString, expected);
        QCOMPARE(control_last_command_text(state), expected);
    }

    // Order of the flags: refresh, show, screenshot, start, stop, usb on/off, lock, unlock,
    // attendance, startup on/off, acknowledge.
    void buttonStates_data()
    {
        QTest::addColumn<bool>("hasName");
        QTest::addColumn<Json>("state");
        QTest::addColumn<bool>("hasIncident");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing-selected") << false << Json::object() << true << "0000000000000";
        QTest::newRow("empty-state-all-but-ack") << true << Json::object() << false << "1111111111110";
        QTest::newRow("with-incident") << true << Json::object() << true << "1111111111111";
        QTest::newRow("multi-selection-summary")
            << true << Json{{"agent_active", true}, {"config_status", {{"status", "unknown"}}}} << false
            << "1111111101110";
        QTest::newRow("locked-usb-on-startup-off")
            << true << Json{{"blockscreen_visible", true}, {"tarnwick", true}, {"start_with_windows", false}} << false
            << "1111101011100";
        QTest::newRow("usb-off-startup-on")
            << true << Json{{"blockscreen_visible", false}, {"tarnwick", false}, {"start_with_windows", true}} << false
            << "1111110101010";
        QTest::newRow("truthy-but-not-exactly-true")
            << true << Json{{"tarnwick", 1}, {"start_with_windows", "yes"}, {"blockscreen_visible", 1}} << false
            << "1111111011110";
    }
    void buttonStates()
    {
        QFETCH(bool, hasName);
        QFETCH(Json, state);
        QFETCH(bool, hasIncident);
        QFETCH(QString, expected);
        const ControlButtonStates b = control_button_states(hasName, state, hasIncident);
        QString got;
        for (bool flag : {b.refresh, b.show_agent, b.screenshot, b.start, b.stop, b.usb_on, b.usb_off, b.lock, b.unlock,
                          b.attendance, b.startup_on, b.startup_off, b.acknowledge})
            got += flag ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(got, expected);
    }

    void incidentView_data()
    {
        QTest::addColumn<Json>("incident");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("none") << Json() << "No recent incidents"
                              << "#018786";
        QTest::newRow("empty-object") << Json::object() << "No recent incidents"
                                      << "#018786";
        QTest::newRow("critical-label-time")
            << Json{{"level", "critical"}, {"label", "USB drive inserted"}, {"text", "ignored"}, {"time", "14:05:09"}}
            << "CRITICAL: USB drive inserted\nTime: 14:05:09"
            << "#B00020";
        QTest::newRow("warning-all-lines")
            << Json{{"level", "warning"},
                    {"text", "Blocked app"},
                    {"time", "09:00:00"},
                    {"detail", "game.exe"},
                    {"event", "blocked_app"}}
            << "WARNING: Blocked app\nTime: 09:00:00\nDetail: game.exe\nEvent: blocked_app"
            << "#B26A00";
        QTest::newRow("level-defaults-to-info") << Json{{"detail", "x"}} << "INFO: Incident detected\nDetail: x"
                                                << "#018786";
        QTest::newRow("other-level-info-colour") << Json{{"level", "notice"}, {"text", "t"}} << "NOTICE: t"
                                                 << "#018786";
    }
    void incidentView()
    {
        QFETCH(Json, incident);
        QFETCH(QString, text);
        QFETCH(QString, color);
        const IncidentView view = control_incident_view(incident);
        QCOMPARE(view.text, text);
        QCOMPARE(view.color, color);
    }

    void commandGroupsMoveBelowTheFormWhenTheyDoNotFitBeside_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("arrangement");
        // form 300, groups 760 in two columns and 400 in one, 6 between, 60 around.
        QTest::newRow("beside-exactly") << 60 + 300 + 6 + 760 << int(ControlArrangement::beside);
        QTest::newRow("one-short-of-beside") << 60 + 300 + 6 + 759 << int(ControlArrangement::below);
        QTest::newRow("below-exactly") << 60 + 760 << int(ControlArrangement::below);
        QTest::newRow("one-column") << 60 + 759 << int(ControlArrangement::below_one_column);
        QTest::newRow("narrower-than-anything") << 200 << int(ControlArrangement::below_one_column);
    }
    void commandGroupsMoveBelowTheFormWhenTheyDoNotFitBeside()
    {
        QFETCH(int, width);
        QFETCH(int, arrangement);
        ControlWidths widths;
        widths.form = 300;
        widths.groups_two_columns = 760;
        widths.groups_one_column = 400;
        widths.spacing = 6;
        widths.chrome = 60;
        QCOMPARE(int(control_arrangement(width, widths)), arrangement);
        QCOMPARE(control_narrowest_width(widths), 60 + 400);
        widths.form = 520;
        QCOMPARE(control_narrowest_width(widths), 60 + 520);
    }
};

QTEST_GUILESS_MAIN(ControlRulesTest)
#include "tst_control_rules.moc"
