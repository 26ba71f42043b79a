#include <QTest>

#include "server/app/device_records.h"
#include "server/app/incidents.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using tarnwick::test::ManualClock;
using namespace tarnwick::monitor;

namespace {

struct RecordingListener : DeviceRecordListener {
    void schedule_device_map_refresh(int delay_ms) override { refreshes.push_back(delay_ms); }
    std::optional<Json> resolve_device_config_status(const std::string& name, const Json& state) override
    {
        resolved.push_back(name);
        seen_state = state;
        if (!status)
            return std::nullopt;
        return Json{{"status", *status}};
    }
    void sync_desired_config_to_device(const std::string& name) override { synced.push_back("config:" + name); }
    void sync_desired_blockscreen_to_device(const std::string& name) override { synced.push_back("lock:" + name); }
    std::vector<int> refreshes;
    std::vector<std::string> resolved;
    std::vector<std::string> synced;
    std::optional<std::string> status;
    Json seen_state;
};

Json config(const char* status)
{
    return Json{{"config_status", {{"status", status}}}};
}

Json with(Json a, const Json& b)
{
    for (const auto& [k, v] : b.items())
        a[k] = v;
    return a;
}

// A record as the table holds it.
Json record(const Json& state, bool online, const Json& incident = nullptr)
{
    return Json{
        {"state", state}, {"last_seen", "2024-01-01T00:00:00.000+00:00"}, {"online", online}, {"incident", incident}};
}

} // namespace

class DeviceRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void mergeReplacesTopLevelKeysAndKeepsTheRest()
    {
        ManualClock clock;
        RecordingListener listener;
        DeviceRecords records(clock, &listener);
        records.upsert_device("PC-1", Json{{"session", {{"active", true}, {"session_name", "Exam"}}},
                                           {"presence", {{"likely_present", true}, {"idle_seconds", 3}}}});
        records.set_online("PC-1", false);
        clock.advance(10);
        records.upsert_device("PC-1", Json{{"presence", {{"likely_present", false}}}, {"tarnwick", false}});

        const Json& rec = *records.find("PC-1");
        const Json& state = rec["state"];
        QCOMPARE(state["session"]["session_name"], Json("Exam"));       // kept
        QCOMPARE(state["presence"], Json({{"likely_present", false}})); // replaced wholesale
        QCOMPARE(state["tarnwick"], Json(false));
        QCOMPARE(state["agent_active"], Json(true)); // the kept session is active
        QCOMPARE(rec["online"], Json(true));         // every merge marks the PC online
        QCOMPARE(rec["last_seen"], Json("2023-11-14T22:13:30.000+00:00"));
        QVERIFY(rec["incident"].is_null());
        QCOMPARE(listener.refreshes, (std::vector<int>{250, 250}));
        QCOMPARE(listener.synced, (std::vector<std::string>{"config:PC-1", "lock:PC-1", "config:PC-1", "lock:PC-1"}));
    }

    void mergeKeepsTheIncidentAndResolvesTheConfigStatus()
    {
        ManualClock clock;
        RecordingListener listener;
        DeviceRecords records(clock, &listener);
        records.upsert_device("PC-1", config("pending"));
        QCOMPARE(records.find("PC-1")->at("state")["config_status"], Json({{"status", "pending"}})); // kept
        records.set_incident("PC-1", Json{{"level", "warning"}, {"text", "x"}});
        listener.status = "implemented";
        records.upsert_device("PC-1", Json{{"app_monitor", true}});
        const Json& rec = *records.find("PC-1");
        QCOMPARE(rec["incident"]["text"], Json("x"));
        QCOMPARE(rec["state"]["config_status"], Json({{"status", "implemented"}}));
        // The resolver saw the merged state with the fresh activity.
        QCOMPARE(listener.seen_state["agent_active"], Json(true));
    }

    void mergeIgnoresAnEmptyNameAndANonObjectState()
    {
        ManualClock clock;
        RecordingListener listener;
        DeviceRecords records(clock, &listener);
        records.upsert_device("", Json{{"a", 1}});
        QVERIFY(records.devices().empty());
        QVERIFY(listener.refreshes.empty());
        records.upsert_device("PC-1", Json("not a state"));
        QCOMPARE(records.find("PC-1")->at("state"), Json({{"agent_active", false}}));
    }

    void heartbeatMergesWithoutTheFullMerge()
    {
        ManualClock clock;
        RecordingListener listener;
        DeviceRecords records(clock, &listener);
        QVERIFY(!records.note_heartbeat("PC-1", Json{{"tarnwick", true}}));
        records.upsert_device("PC-1", Json::object());
        records.set_online("PC-1", false);
        listener.refreshes.clear();
        listener.synced.clear();
        clock.advance(5);
        QVERIFY(records.note_heartbeat("PC-1", Json{{"tarnwick", true}}));
        const Json& rec = *records.find("PC-1");
        QCOMPARE(rec["online"], Json(true));
        QCOMPARE(rec["last_seen"], Json("2023-11-14T22:13:25.000+00:00"));
        QCOMPARE(rec["state"]["tarnwick"], Json(true));
        QCOMPARE(rec["state"]["agent_active"], Json(false)); // not recomputed
        QCOMPARE(listener.refreshes, std::vector<int>{250});
        QVERIFY(listener.synced.empty());
        // Without a state only the time moves; nothing to redraw.
        QVERIFY(records.note_heartbeat("PC-1", Json()));
        QCOMPARE(listener.refreshes.size(), std::size_t(1));
    }

    void healthFollowsTheOfflineTimeout_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<double>("silent_seconds");
        QTest::addColumn<bool>("online");
        QTest::newRow("seen-just-now") << true << 45000 << 0.0 << true;
        QTest::newRow("at-the-timeout") << true << 45000 << 45.0 << true;
        QTest::newRow("past-the-timeout") << true << 45000 << 45.5 << false;
        QTest::newRow("shorter-preference") << true << 5000 << 6.0 << false;
        QTest::newRow("longer-preference") << true << 600000 << 300.0 << true;
        QTest::newRow("transport-stopped") << false << 45000 << 0.0 << false;
    }
    void healthFollowsTheOfflineTimeout()
    {
        QFETCH(bool, running);
        QFETCH(int, timeout_ms);
        QFETCH(double, silent_seconds);
        QFETCH(bool, online);
        ManualClock clock;
        DeviceRecords records(clock);
        QCOMPARE(records.offline_timeout_ms(), 45000);
        records.set_transport_running(running);
        records.set_offline_timeout_ms(timeout_ms);
        records.upsert_device("PC-1", Json::object());
        clock.advance(silent_seconds);
        records.update_device_health();
        QCOMPARE(records.find("PC-1")->at("online"), Json(online));
    }

    void healthNeverBringsADisconnectedPcBack()
    {
        ManualClock clock;
        DeviceRecords records(clock);
        records.set_transport_running(true);
        records.upsert_device("PC-1", Json::object());
        records.set_online("PC-1", false);
        clock.advance(1);
        records.update_device_health();
        QCOMPARE(records.find("PC-1")->at("online"), Json(false));
    }

    void transportStoppedLeavesOnlineFiltersEmpty()
    {
        ManualClock clock;
        DeviceRecords records(clock);
        records.set_transport_running(true);
        records.upsert_device("PC-1", Json{{"presence", {{"likely_present", true}}}, {"tarnwick", true}});
        records.upsert_device("PC-2", config("implemented"));
        records.set_transport_running(false);
        records.update_device_health();
        for (const char* key : {"online", "active", "config_ok", "present", "away", "config_unknown"}) {
            DeviceMapFilters filters;
            filters.status = QString::fromLatin1(key);
            QVERIFY2(records.device_map_view(filters).items.empty(), key);
        }
        DeviceMapFilters offline;
        offline.status = QStringLiteral("offline");
        QCOMPARE(records.device_map_view(offline).items.size(), std::size_t(2));
    }

    void labOfADevice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("lab");
        QTest::newRow("prefix-before-hyphen") << "LAB2-PC07" << Json::object() << "LAB2";
        QTest::newRow("no-separator") << "PC07" << Json::object() << "Unassigned";
        QTest::newRow("empty-prefix") << "-PC07" << Json::object() << "Unassigned";
        QTest::newRow("underscore") << "ROOM_3" << Json::object() << "ROOM";
        QTest::newRow("hyphen-before-underscore") << "A_B-C" << Json::object() << "A_B";
        QTest::newRow("lab-key-wins") << "LAB2-PC07" << Json{{"lab", " Physics "}} << "Physics";
        QTest::newRow("blank-lab-key-skipped") << "LAB2-PC07" << Json{{"lab", "  "}, {"room", "R1"}} << "R1";
        QTest::newRow("later-key") << "X" << Json{{"location", "West"}} << "West";
        QTest::newRow("numeric-room") << "X" << Json{{"Room", 12}} << "12";
    }
    void labOfADevice()
    {
        QFETCH(QString, name);
        QFETCH(Json, state);
        QFETCH(QString, lab);
        QCOMPARE(device_lab(name.toStdString(), state), lab);
    }

    void activity_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<bool>("in_session_or_active");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << Json::object() << false << "Idle";
        QTest::newRow("all-four") << Json{{"tarnwick", true},
                                          {"app_monitor", true},
                                          {"browser_monitor", 1},
                                          {"session", {{"active", true}}}}
                                  << true << "Active: USB, Apps, Browser, Session";
        QTest::newRow("enabled-flag-false-wins")
            << Json{{"app_monitor_enabled", false}, {"app_monitor", true}} << false << "Idle";
        QTest::newRow("browser-enabled") << Json{{"browser_monitor_enabled", true}} << true << "Active: Browser";
        QTest::newRow("inactive-session") << Json{{"session", {{"active", false}}}} << false << "Idle";
        QTest::newRow("session-not-object") << Json{{"session", true}} << false << "Idle";
    }
    void activity()
    {
        QFETCH(Json, state);
        QFETCH(bool, in_session_or_active);
        QFETCH(QString, text);
        QCOMPARE(agent_is_active_or_in_session(state), in_session_or_active);
        QCOMPARE(active_text(state), text);
        QVERIFY(device_is_active(with(state, Json{{"agent_active", true}})));
    }

    void presence_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("locked-beats-present")
            << Json{{"presence", {{"session_locked", true}, {"likely_present", true}}}} << "locked"
            << "Locked session";
        QTest::newRow("present-with-minutes")
            << Json{{"presence", {{"likely_present", true}, {"idle_seconds", 75}}}} << "present"
            << "Present (1m 15s idle)";
        QTest::newRow("away-with-seconds")
            << Json{{"presence", {{"likely_present", false}, {"idle_seconds", 59}}}} << "away"
            << "Away (59s idle)";
        QTest::newRow("flat-keys") << Json{{"likely_present", true}, {"idle_seconds", 600}} << "present"
                                   << "Present (10m 00s idle)";
        QTest::newRow("object-wins-over-flat")
            << Json{{"presence", {{"likely_present", false}}}, {"likely_present", true}} << "away"
            << "Away";
        QTest::newRow("negative-idle") << Json{{"likely_present", true}, {"idle_seconds", -5}} << "present"
                                       << "Present (0s idle)";
        QTest::newRow("idle-not-a-number") << Json{{"likely_present", true}, {"idle_seconds", "soon"}} << "present"
                                           << "Present";
        QTest::newRow("flags-not-boolean") << Json{{"likely_present", 1}, {"session_locked", "yes"}} << "unknown"
                                           << "";
        QTest::newRow("nothing") << Json::object() << "unknown"
                                 << "";
    }
    void presence()
    {
        QFETCH(Json, state);
        QFETCH(QString, status);
        QFETCH(QString, text);
        QCOMPARE(device_presence_status(state), status);
        QCOMPARE(presence_text(state), text);
    }

    void configTexts_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("implemented") << config("implemented") << "implemented"
                                     << "Config: Implemented";
        QTest::newRow("revision-only") << config("revision_only") << "revision_only"
                                       << "Config: Snapshot Needed";
        QTest::newRow("none") << config("none") << "none"
                              << "Config: None";
        QTest::newRow("other-status") << config("waiting_for_agent") << "waiting_for_agent"
                                      << "Config: Waiting For Agent";
        QTest::newRow("empty-status") << config("") << "unknown"
                                      << "Config: Unknown";
        QTest::newRow("missing-record") << Json::object() << "unknown"
                                        << "Config: Unknown";
        QTest::newRow("record-not-object") << Json{{"config_status", "implemented"}} << "unknown"
                                           << "Config: Unknown";
    }
    void configTexts()
    {
        QFETCH(Json, state);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(device_config_status_key(state), key);
        QCOMPARE(config_status_text(state), text);
    }

    void focusedAppAndItemText()
    {
        QCOMPARE(focused_app_text(Json{{"focused_app", "word.exe"}, {"window_title", "Essay"}}),
                 QStringLiteral("word.exe - Essay"));
        QCOMPARE(focused_app_text(Json{{"active_app", ""}, {"foreground_app", "x.exe"}}), QStringLiteral("x.exe"));
        QCOMPARE(focused_app_text(Json{{"active_window", "Only title"}}), QStringLiteral("Only title"));
        QCOMPARE(focused_app_text(Json::object()), QString());
        QCOMPARE(device_item_text("key", Json{{"pc_name", "PC-7"}}), QStringLiteral("PC-7"));
        QCOMPARE(device_item_text("key", Json::object()), QStringLiteral("key"));
    }

    void tooltip()
    {
        const Json state{{"pc_name", "PC-3"},
                         {"tarnwick", true},
                         {"app_monitor_enabled", false},
                         {"app_monitor", true},
                         {"blockscreen_visible", false},
                         {"focused_app", "chrome.exe"},
                         {"focused_window", "Maths"},
                         {"presence", {{"likely_present", true}, {"idle_seconds", 4}}},
                         {"session", {{"active", true}, {"session_name", "Exam"}, {"remaining_seconds", 754}}},
                         {"config_status", {{"status", "different"}}}};
        const Json incident{{"event", "blocked_app"},
                            {"level", "warning"},
                            {"label", "Blocked app accessed"},
                            {"detail", "chrome.exe"},
                            {"time", "10:05:00"}};
        QCOMPARE(device_tooltip(state, incident), QStringLiteral("Device: PC-3\n\n"
                                                                 "Tarnwick: On\n"
                                                                 "App Monitor: Off\n"
                                                                 "Browser Monitor: -\n"
                                                                 "Block Screen: Off\n"
                                                                 "Agent Active: Active: USB, Session\n"
                                                                 "Config: Different\n"
                                                                 "Presence: Present (4s idle)\n\n"
                                                                 "Window:\nchrome.exe - Maths\n\n"
                                                                 "Session: Exam (12:34)\n\n"
                                                                 "Incident: Blocked app accessed\n"
                                                                 "Severity: WARNING\n"
                                                                 "Time: 10:05:00\n"
                                                                 "Detail: chrome.exe\n"
                                                                 "Event: blocked_app"));
        QCOMPARE(device_tooltip(Json::object()), QStringLiteral("Tarnwick: -\n"
                                                                "App Monitor: -\n"
                                                                "Browser Monitor: -\n"
                                                                "Block Screen: -\n"
                                                                "Agent Active: Idle\n"
                                                                "Config: Unknown\n"
                                                                "Presence: -"));
        QCOMPARE(tooltip_session_text(Json{{"session", {{"active", 1}, {"name", "Lab"}}}}),
                 QStringLiteral("Lab (00:00)"));
        QCOMPARE(tooltip_session_text(Json{{"session", {{"active", false}, {"name", "Lab"}}}}), QString());
    }

    void statusFilters_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("shown");
        // The fixture below: a table of PCs each showing one thing.
        QTest::newRow("all") << "all" << QStringList{"INCOFF", "DIFF",    "ACTIVE",     "AWAY",   "LOCKED",
                                                     "OK",     "PRESENT", "OFFSESSION", "PENDING"};
        QTest::newRow("online") << "online"
                                << QStringList{"DIFF", "ACTIVE", "AWAY", "LOCKED", "OK", "PRESENT", "PENDING"};
        QTest::newRow("offline") << "offline" << QStringList{"INCOFF", "OFFSESSION"};
        QTest::newRow("incident-needs-no-online") << "incident" << QStringList{"INCOFF"};
        QTest::newRow("locked-needs-no-online") << "locked" << QStringList{"INCOFF", "LOCKED"};
        QTest::newRow("session-needs-no-online") << "session" << QStringList{"OFFSESSION"};
        QTest::newRow("active") << "active" << QStringList{"ACTIVE"};
        QTest::newRow("config-ok") << "config_ok" << QStringList{"OK"};
        QTest::newRow("config-different") << "config_different" << QStringList{"DIFF"};
        QTest::newRow("config-unknown") << "config_unknown"
                                        << QStringList{"ACTIVE", "AWAY", "LOCKED", "PRESENT", "PENDING"};
        QTest::newRow("present") << "present" << QStringList{"PRESENT"};
        QTest::newRow("away-includes-locked-session") << "away" << QStringList{"AWAY", "LOCKED"};
    }
    void statusFilters()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, shown);
        const DeviceRecordMap devices = fixture();
        DeviceMapFilters filters;
        filters.status = key;
        QStringList names;
        for (const auto& [name, rec] : devices)
            if (device_matches_filters(name, rec, filters))
                names << QString::fromStdString(name);
        std::sort(shown.begin(), shown.end());
        QCOMPARE(names, shown);
    }

    void labAndSearchFilters_data()
    {
        QTest::addColumn<QString>("lab");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("pass");
        QTest::newRow("no-filters") << ""
                                    << "" << true;
        QTest::newRow("own-lab") << "LAB1"
                                 << "" << true;
        QTest::newRow("other-lab") << "LAB2"
                                   << "" << false;
        QTest::newRow("name-any-case") << ""
                                       << "  lab1-pc01 " << true;
        QTest::newRow("focused-app") << ""
                                     << "CHROME" << true;
        QTest::newRow("presence") << ""
                                  << "away" << true;
        QTest::newRow("active-text") << ""
                                     << "usb" << true;
        QTest::newRow("config-text") << ""
                                     << "config: different" << true;
        QTest::newRow("reported-name") << ""
                                       << "reported" << true;
        QTest::newRow("incident-text") << ""
                                       << "blocked app" << true;
        QTest::newRow("no-match") << ""
                                  << "nowhere" << false;
        QTest::newRow("lab-and-search-both-must-pass") << "LAB2"
                                                       << "chrome" << false;
    }
    void labAndSearchFilters()
    {
        QFETCH(QString, lab);
        QFETCH(QString, search);
        QFETCH(bool, pass);
        const Json state{{"pc_name", "reported-name"},
                         {"focused_app", "chrome.exe"},
                         {"tarnwick", true},
                         {"presence", {{"likely_present", false}}},
                         {"config_status", {{"status", "different"}}}};
        const Json rec = record(state, true, Json{{"text", "Blocked app accessed: x"}});
        DeviceMapFilters filters;
        filters.lab = lab;
        filters.search = search;
        QCOMPARE(device_matches_filters("LAB1-PC01", rec, filters), pass);
    }

    void sortPutsProblemsFirst()
    {
        ManualClock clock;
        DeviceRecords records(clock);
        records.upsert_device("b-idle", Json::object());
        records.upsert_device("A-IDLE", Json::object());
        records.upsert_device("z-active", Json{{"tarnwick", true}});
        records.upsert_device("y-diff", config("failed"));
        records.upsert_device("x-offline-incident", Json::object());
        records.set_incident("x-offline-incident", Json{{"level", "critical"}, {"text", "USB"}});
        records.set_online("x-offline-incident", false);
        records.upsert_device("w-offline", Json::object());
        records.set_online("w-offline", false);
        records.upsert_device("c-idle", Json{{"lab", "aaa"}});

        QStringList order;
        for (const DeviceMapItem& item : records.device_map_view({}).items)
            order << QString::fromStdString(item.name);
        // Incident, config different, active, online; then lab and name without case.
        QCOMPARE(order,
                 (QStringList{"x-offline-incident", "y-diff", "z-active", "A-IDLE", "c-idle", "b-idle", "w-offline"}));
    }

    void itemColourAndIcon_data()
    {
        QTest::addColumn<Json>("rec");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("icon_incident");
        const Json critical{{"level", "critical"}, {"text", "USB inserted - screen locked"}};
        const Json warning{{"level", "warning"}, {"text", "Blocked app accessed"}};
        QTest::newRow("online-critical") << record(Json::object(), true, critical) << "#B00020" << true;
        QTest::newRow("online-warning") << record(config("different"), true, warning) << "#B26A00" << true;
        QTest::newRow("online-different") << record(config("failed"), true) << "#B26A00" << false;
        QTest::newRow("online-active") << record(Json{{"tarnwick", true}}, true) << "#0F4C81" << false;
        QTest::newRow("online-idle") << record(Json::object(), true) << "#018786" << false;
        QTest::newRow("offline-critical-plain-icon") << record(Json::object(), false, critical) << "#B00020" << false;
        QTest::newRow("offline-active") << record(Json{{"tarnwick", true}}, false) << "#B00020" << false;
    }
    void itemColourAndIcon()
    {
        QFETCH(Json, rec);
        QFETCH(QString, color);
        QFETCH(bool, icon_incident);
        QCOMPARE(device_text_color(rec), color);
        ManualClock clock;
        DeviceRecords records(clock);
        records.upsert_device("PC", rec["state"]);
        records.set_online("PC", rec["online"].get<bool>());
        records.set_incident("PC", rec["incident"]);
        const DeviceMapView view = records.device_map_view({});
        QCOMPARE(view.items.size(), std::size_t(1));
        QCOMPARE(view.items[0].color, color);
        QCOMPARE(view.items[0].icon_incident != nullptr, icon_incident);
        QCOMPARE(view.items[0].tooltip.contains("Incident:"), !rec["incident"].is_null());
    }

    void countersCoverAllRecords()
    {
        ManualClock clock;
        DeviceRecords records(clock);
        for (const auto& [name, rec] : fixture()) {
            records.upsert_device(name, rec["state"]);
            records.set_online(name, rec["online"].get<bool>());
            records.set_incident(name, rec["incident"]);
        }
        DeviceMapFilters filters;
        filters.status = QStringLiteral("online");
        const DeviceMapView view = records.device_map_view(filters, {"Saved", "", "LAB1"});
        const DeviceMapCounts& c = view.counts;
        QCOMPARE(c.total, 9LL);
        QCOMPARE(c.visible, 7LL);
        QCOMPARE(c.online, 7LL);
        QCOMPARE(c.incidents, 1LL);
        QCOMPARE(c.locked, 2LL); // online or not
        QCOMPARE(c.sessions, 1LL);
        QCOMPARE(c.present, 1LL);
        QCOMPARE(c.away, 2LL);
        QCOMPARE(c.active, 1LL);
        QCOMPARE(c.config_ok, 1LL);
        QCOMPARE(c.config_different, 1LL);
        QCOMPARE(c.config_unknown, 5LL);
        // Saved labs with the device labs; the fixture's names give "Unassigned" and LAB1.
        QCOMPARE(view.labs, (QStringList{"LAB1", "Saved", "Unassigned"}));
        QCOMPARE(c.labs, 3LL);
        QCOMPARE(view.incident_rows.size(), std::size_t(1));
        QCOMPARE(view.incident_rows[0]["device"], Json("INCOFF"));
        QCOMPARE(records.active_incident_count(), 1);
    }

    void selectionDetails()
    {
        ManualClock clock;
        DeviceRecords records(clock);
        records.upsert_device("PC-1", with(config("implemented"), Json{{"tarnwick", true}}));
        records.upsert_device("PC-2", config("pending"));
        records.set_online("PC-2", false);
        records.set_incident("PC-2", Json{{"level", "critical"}, {"text", "USB"}});

        const DeviceDetail none = records.selection_detail({});
        QCOMPARE(none.name, QString());
        QCOMPARE(none.state, Json::object());
        QCOMPARE(none.online, false);
        QCOMPARE(none.last_seen, QStringLiteral("-"));
        QVERIFY(none.incident.is_null());

        const DeviceDetail unknown = records.selection_detail({"NOPE"});
        QCOMPARE(unknown.name, QString());

        const DeviceDetail one = records.selection_detail({"PC-2"});
        QCOMPARE(one.name, QStringLiteral("PC-2"));
        QCOMPARE(one.state["config_status"]["status"], Json("pending"));
        QCOMPARE(one.online, false);
        QCOMPARE(one.last_seen, QStringLiteral("2023-11-14 22:13:20"));
        QCOMPARE(one.incident["level"], Json("critical"));

        const DeviceDetail two = records.selection_detail({"PC-1", "PC-2"});
        QCOMPARE(two.name, QStringLiteral("2 devices selected"));
        QCOMPARE(two.state,
                 Json({{"agent_active", true},
                       {"config_status", {{"status", "unknown"}, {"detail", "1/2 implemented, 0 different"}}}}));
        QCOMPARE(two.online, true);
        QCOMPARE(two.last_seen, QStringLiteral("1/2 online, 1 active"));
        QCOMPARE(two.incident, Json({{"level", "warning"}, {"text", "1 selected devices have active incidents"}}));

        records.upsert_device("PC-2", config("failed"));
        const DeviceDetail diff = records.selection_detail({"PC-1", "PC-2"});
        QCOMPARE(diff.state["config_status"]["status"], Json("different"));
        records.upsert_device("PC-2", config("implemented"));
        QCOMPARE(records.selection_detail({"PC-1", "PC-2"}).state["config_status"]["status"], Json("implemented"));
    }

    void contextMenu()
    {
        QStringList texts;
        for (const DeviceMenuEntry& e : device_context_menu(QStringLiteral("PC-4"), true))
            texts << (e.action == DeviceMenuAction::separator ? QStringLiteral("--") : e.text);
        QCOMPARE(texts, (QStringList{"Refresh Status", "Lock Screen", "Unlock Screen", "Acknowledge Incident", "--",
                                     QString::fromUtf8("\xF0\x9F\x9A\x80 Push Config to PC-4"), "--", "Shut Down PC"}));
        QCOMPARE(device_context_menu(QStringLiteral("PC-4"), false).size(), std::size_t(7));
        QCOMPARE(device_context_menu(QStringLiteral("PC-4"), false)[3].action, DeviceMenuAction::separator);
        QCOMPARE(device_item_name(QStringLiteral("PC-1"), QStringLiteral("Shown")), QStringLiteral("PC-1"));
        QCOMPARE(device_item_name(QString(), QStringLiteral("Shown")), QStringLiteral("Shown"));
    }

private:
    static DeviceRecordMap fixture()
    {
        DeviceRecordMap devices;
        const Json critical{{"level", "critical"}, {"text", "USB inserted - screen locked"}};
        devices["INCOFF"] = record(Json{{"blockscreen_visible", true}}, false, critical);
        devices["DIFF"] = record(config("different"), true);
        devices["ACTIVE"] = record(with(config("pending"), Json{{"tarnwick", true}}), true);
        devices["AWAY"] = record(with(config("applied"), Json{{"presence", {{"likely_present", false}}}}), true);
        devices["LOCKED"] = record(Json{{"blockscreen_visible", true}, {"presence", {{"session_locked", true}}}}, true);
        devices["OK"] = record(config("implemented"), true);
        devices["PRESENT"] = record(with(config("none"), Json{{"likely_present", true}}), true);
        devices["OFFSESSION"] = record(Json{{"session", {{"active", true}}}}, false);
        devices["PENDING"] = record(config("revision_only"), true);
        return devices;
    }
};

QTEST_GUILESS_MAIN(DeviceRecordsTest)
#include "tst_device_records.moc"
