#include <QTest>

#include "server/app/incidents.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using tarnwick::test::ManualClock;
using tarnwick::test::RecordingLog;
using tarnwick::test::ScriptedPrompter;
using namespace tarnwick::monitor;

namespace {

struct Listener : DeviceRecordListener, IncidentListener {
    void schedule_device_map_refresh(int delay_ms) override { refreshes.push_back(delay_ms); }
    void incident_banner_changed(const IncidentBanner& banner) override { banners.push_back(banner); }
    void refresh_dashboard() override { ++dashboards; }
    std::vector<int> refreshes;
    std::vector<IncidentBanner> banners;
    int dashboards = 0;
};

// The records, incidents and fakes of one console.
struct Console {
    ManualClock clock;
    Listener listener;
    RecordingLog log;
    ScriptedPrompter prompter;
    DeviceRecords records{clock, &listener};
    Incidents incidents{records, log, prompter, clock, &listener};

    Console() { records.set_transport_running(true); }
    void event(const std::string& name, const Json& data)
    {
        incidents.handle_security_event("tarnwick/events/" + name, data.dump(), data);
    }
};

} // namespace

class IncidentsTest : public QObject {
    Q_OBJECT

private slots:
    void payloadForms_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<Json>("data");
        QTest::addColumn<QString>("pc");
        QTest::addColumn<QString>("detail");
        QTest::newRow("record-blocked-app") << "" << Json{{"pc_name", "PC-3"}, {"name", "chrome.exe"}} << "PC-3"
                                            << "chrome.exe";
        QTest::newRow("record-hostname") << "" << Json{{"hostname", "PC-4"}, {"title", "Games"}} << "PC-4"
                                         << "Games";
        QTest::newRow("record-usb-drive-only") << "" << Json{{"pc_name", "PC-5"}, {"drive", "E:\\"}} << "PC-5"
                                               << "";
        QTest::newRow("record-detail-order")
            << "" << Json{{"pc_name", "P"}, {"message", "m"}, {"process", "proc"}, {"app", ""}} << "P"
            << "proc";
        QTest::newRow("record-data-not-text") << "" << Json{{"pc_name", "P"}, {"data", 7}} << "P"
                                              << "7";
        QTest::newRow("json-payload-text") << R"({"pc_name":"PC-6","app_name":"x.exe"})" << Json() << "PC-6"
                                           << "x.exe";
        QTest::newRow("host-prefix-any-case") << "HOST: PC-7" << Json() << "PC-7"
                                              << "";
        QTest::newRow("pc-colon-detail") << " PC-8 : steam.exe: running " << Json() << "PC-8"
                                         << "steam.exe: running";
        QTest::newRow("plain-text") << "something happened" << Json() << ""
                                    << "something happened";
    }
    void payloadForms()
    {
        QFETCH(QString, payload);
        QFETCH(Json, data);
        QFETCH(QString, pc);
        QFETCH(QString, detail);
        const auto [got_pc, got_detail] = parse_event_payload(payload.toStdString(), data);
        QCOMPARE(got_pc, pc);
        QCOMPARE(got_detail, detail);
    }

    void levelsAndLabels_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("label");
        QTest::newRow("usb") << "usb_inserted"
                             << "critical"
                             << "USB inserted - screen locked";
        QTest::newRow("app") << "blocked_app"
                             << "warning"
                             << "Blocked app accessed";
        QTest::newRow("tab") << "blocked_tab"
                             << "warning"
                             << "Blocked browser tab accessed";
        QTest::newRow("other") << "mystery"
                               << "info"
                               << "Security event";
    }
    void levelsAndLabels()
    {
        QFETCH(QString, event);
        QFETCH(QString, level);
        QFETCH(QString, label);
        const Json incident = make_incident(event, QString(), 1700000000.0);
        QCOMPARE(incident["level"], Json(level.toStdString()));
        QCOMPARE(incident["label"], Json(label.toStdString()));
        QCOMPARE(incident["text"], Json(label.toStdString()));
        QCOMPARE(incident["time"], Json("22:13:20"));
        QCOMPARE(incident["timestamp"], Json("2023-11-14T22:13:20+00:00"));
    }

    void blockedAppIsTrimmedAndBannerHidesAfterTwelveSeconds()
    {
        Console c;
        c.event("blocked_app", Json{{"pc_name", "PC-3"}, {"name", "  chrome.exe  "}, {"pid", 42}});
        const Json& incident = c.records.find("PC-3")->at("incident");
        QCOMPARE(incident["text"], Json("Blocked app accessed: chrome.exe"));
        QCOMPARE(incident["level"], Json("warning"));
        QCOMPARE(incident["event"], Json("blocked_app"));
        QCOMPARE(c.log.lines.back(), std::string("ALERT [PC-3] Blocked app accessed: chrome.exe"));
        // An unknown PC gets a record: online, empty state.
        QCOMPARE(c.records.find("PC-3")->at("online"), Json(true));
        QCOMPARE(c.records.find("PC-3")->at("state"), Json::object());
        QCOMPARE(c.listener.refreshes.back(), 0);

        const IncidentBanner& b = c.incidents.banner();
        QVERIFY(b.visible);
        QCOMPARE(b.title, QStringLiteral("WARNING INCIDENT"));
        QCOMPARE(b.detail, QStringLiteral("PC-3: Blocked app accessed: chrome.exe"));
        QCOMPARE(b.style_sheet, QStringLiteral("#incidentBanner { background: #FFF4E5; border: 1px solid #FDB022; "
                                               "border-radius: 6px; }"));
        QCOMPARE(b.text_color, QStringLiteral("#B54708"));
        QVERIFY(b.acknowledge_enabled);
        QCOMPARE(b.hide_after_ms, 12000);

        c.clock.advance(11.9);
        QVERIFY(!c.incidents.hide_expired_incident_alert());
        QCOMPARE(*c.incidents.incident_alert_remaining_ms(), 100);
        c.clock.advance(0.1);
        QVERIFY(c.incidents.hide_expired_incident_alert());
        QVERIFY(!c.incidents.banner().visible);
        QVERIFY(!c.listener.banners.back().visible);
    }

    void usbLocksAtOnceAndTheBannerStays()
    {
        Console c;
        c.records.upsert_device("PC-5", Json{{"blockscreen_visible", false}});
        c.event("usb_inserted", Json{{"pc_name", "PC-5"}, {"drive", "E:\\"}});
        const Json* rec = c.records.find("PC-5");
        QCOMPARE(rec->at("incident")["text"], Json("USB inserted - screen locked"));
        QCOMPARE(rec->at("incident")["detail"], Json(""));
        QCOMPARE(rec->at("state")["blockscreen_visible"], Json(true));
        const IncidentBanner& b = c.incidents.banner();
        QCOMPARE(b.title, QStringLiteral("CRITICAL INCIDENT"));
        QCOMPARE(b.hide_after_ms, 0);
        QCOMPARE(b.background, QStringLiteral("#FEF3F2"));
        c.clock.advance(3600);
        QVERIFY(!c.incidents.hide_expired_incident_alert());
        QVERIFY(c.incidents.banner().visible);
        QVERIFY(!c.incidents.incident_alert_remaining_ms());
        c.incidents.hide_incident_alert(); // Dismiss
        QVERIFY(!c.incidents.banner().visible);
        QVERIFY(c.records.find("PC-5")->at("incident").is_object()); // not acknowledged
    }

    void eventWithoutPcIsOnlyLogged()
    {
        Console c;
        const std::string payload = "no colon here " + std::string(200, 'x');
        c.incidents.handle_security_event("tarnwick/events/blocked_tab", payload, Json());
        QVERIFY(c.records.devices().empty());
        QCOMPARE(c.log.lines.back(),
                 "ALERT Blocked browser tab accessed: " + payload + " [" + payload.substr(0, 120) + "]");
        QVERIFY(!c.incidents.banner().visible);
    }

    void bannerShowsTheNewerOfTwoWithTheCount()
    {
        Console c;
        c.event("blocked_tab", Json{{"pc_name", "PC-1"}, {"title", "Games"}});
        c.clock.advance(5);
        c.event("blocked_app", Json{{"pc_name", "PC-2"}, {"name", "x.exe"}});
        QCOMPARE(c.incidents.banner().detail, QStringLiteral("PC-2: Blocked app accessed: x.exe | 2 active incidents"));
        QCOMPARE(c.incidents.active_incident_count(), 2);
        c.incidents.hide_incident_alert();
        c.incidents.refresh_incident_alert();
        QCOMPARE(c.incidents.banner().target, std::string("PC-2"));
        // Acknowledging the newer one shows the remaining one again, without the count.
        c.incidents.acknowledge_current_incident();
        QCOMPARE(c.log.lines.back(), std::string("ACK [PC-2] incident cleared"));
        QCOMPARE(c.incidents.banner().target, std::string("PC-1"));
        QCOMPARE(c.incidents.banner().detail, QStringLiteral("PC-1: Blocked browser tab accessed: Games"));
        c.incidents.acknowledge_current_incident();
        QVERIFY(!c.incidents.banner().visible);
    }

    void bannerLevelsAndFallbacks_data()
    {
        QTest::addColumn<Json>("incident");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("background");
        QTest::newRow("info-label-only") << Json{{"label", "Security event"}} << ""
                                         << "INFO INCIDENT"
                                         << "Security event"
                                         << "#E8F2FF";
        QTest::newRow("unknown-level-info-colours") << Json{{"level", "Severe"}} << "PC"
                                                    << "SEVERE INCIDENT"
                                                    << "PC: Security incident"
                                                    << "#E8F2FF";
        QTest::newRow("upper-case-critical") << Json{{"level", "CRITICAL"}, {"text", "t"}} << "PC"
                                             << "CRITICAL INCIDENT"
                                             << "PC: t"
                                             << "#FEF3F2";
    }
    void bannerLevelsAndFallbacks()
    {
        QFETCH(Json, incident);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, background);
        Console c;
        c.incidents.show_incident_alert(name.toStdString(), incident);
        const IncidentBanner& b = c.incidents.banner();
        QCOMPARE(b.title, title);
        QCOMPARE(b.detail, detail);
        QCOMPARE(b.background, background);
        QCOMPARE(b.acknowledge_enabled, !name.isEmpty());
        // Nothing happens without an incident.
        c.incidents.hide_incident_alert();
        c.incidents.show_incident_alert("PC", Json());
        QVERIFY(!c.incidents.banner().visible);
    }

    void rowsOrderByLevelThenNewest()
    {
        Console c;
        auto at = [&](const char* name, const char* event, const char* iso) {
            Json incident = make_incident(QString::fromLatin1(event), QString(), 0);
            incident["timestamp"] = iso;
            c.incidents.mark_device_incident(name, incident);
        };
        at("W-OLD", "blocked_app", "2024-01-01T10:01:00+00:00");
        at("C", "usb_inserted", "2024-01-01T10:00:00+00:00");
        at("W-NEW", "blocked_tab", "2024-01-01T10:05:00+00:00");
        at("I", "other", "2024-01-01T11:00:00+00:00");
        Json odd{{"level", "odd"}};
        c.incidents.mark_device_incident("O", odd);
        const Json rows = active_incident_rows(c.records.devices());
        QStringList order;
        for (const Json& row : rows)
            order << QString::fromStdString(row["device"].get<std::string>());
        QCOMPARE(order, (QStringList{"C", "W-NEW", "W-OLD", "I", "O"}));
        // Defaults of a sparse incident.
        const Json& last = rows.back();
        QCOMPARE(last["text"], Json("Incident detected"));
        QCOMPARE(last["time"], Json(""));
        QCOMPARE(last["timestamp"], Json(""));
        QCOMPARE(last["detail"], Json("Incident: Security incident\nSeverity: ODD"));
    }

    void detailText()
    {
        QCOMPARE(incident_detail_text(Json()), QStringLiteral("No recent incidents"));
        QCOMPARE(incident_detail_text(Json{{"text", "T"}, {"time", "10:00:00"}}),
                 QStringLiteral("Incident: T\nSeverity: INFO\nTime: 10:00:00"));
    }

    void clearingHasItsSideEffects()
    {
        Console c;
        c.event("usb_inserted", Json{{"pc_name", "PC-1"}});
        c.event("blocked_app", Json{{"pc_name", "PC-2"}, {"name", "a"}});
        c.records.upsert_device("PC-3", Json::object());
        // A silent PC goes offline through the health check that clearing runs.
        c.clock.advance(60);
        c.records.upsert_device("PC-2", Json::object());
        const int dashboards = c.listener.dashboards;

        const auto cleared = c.incidents.clear_incident(Json::array({"PC-1", "PC-3", "NOPE"}));
        QCOMPARE(cleared, std::vector<std::string>{"PC-1"});
        const Json* one = c.records.find("PC-1");
        QVERIFY(one->at("incident").is_null());
        QCOMPARE(one->at("state")["blockscreen_visible"], Json(false));
        QCOMPARE(one->at("online"), Json(false));
        QVERIFY(!c.records.find("PC-3")->at("state").contains("blockscreen_visible")); // had no incident
        QCOMPARE(c.listener.dashboards, dashboards + 1);
        QCOMPARE(c.incidents.banner().target, std::string("PC-2"));

        QCOMPARE(c.incidents.clear_incident("PC-2"), std::vector<std::string>{"PC-2"});
        QVERIFY(!c.incidents.banner().visible);
        QVERIFY(c.incidents.clear_incident("ALL").empty());
    }

    void acknowledgements()
    {
        Console c;
        c.incidents.acknowledge_all_incidents();
        QCOMPARE(c.log.lines.back(), std::string("ACK [ALL] no active incidents"));

        c.incidents.acknowledge_selected_incident({});
        QCOMPARE(c.prompter.shown.back().title, std::string("No Device Selected"));
        QCOMPARE(c.prompter.shown.back().text, std::string("Select a device first."));

        c.event("blocked_app", Json{{"pc_name", "A"}, {"name", "x"}});
        c.event("blocked_app", Json{{"pc_name", "B"}, {"name", "x"}});
        c.event("blocked_app", Json{{"pc_name", "C"}, {"name", "x"}});
        c.records.upsert_device("D", Json::object());

        c.incidents.acknowledge_selected_incident({"D"});
        QCOMPARE(c.log.lines.back(), std::string("ACK [D] no active incident"));
        c.incidents.acknowledge_map_incidents({"A", "D"});
        QCOMPARE(c.log.lines.back(), std::string("ACK [A] incident cleared"));
        c.incidents.acknowledge_device_incident("D");
        QCOMPARE(c.log.lines.back(), std::string("ACK [D] no active incident"));
        c.incidents.acknowledge_map_incidents({});
        QCOMPARE(c.log.lines.back(), std::string("ACK [B, C] incident cleared"));
        QCOMPARE(c.incidents.active_incident_count(), 0);

        const std::size_t lines = c.log.lines.size();
        c.incidents.hide_incident_alert();
        Console fresh;
        fresh.incidents.acknowledge_current_incident(); // no banner PC: nothing
        QVERIFY(fresh.log.lines.empty());
        QCOMPARE(c.log.lines.size(), lines);
    }

    void viewCurrentIncident()
    {
        Console c;
        QCOMPARE(c.incidents.view_current_incident().status_filter, QStringLiteral("incident"));
        c.event("blocked_tab", Json{{"pc_name", "PC-9"}, {"title", "t"}});
        const IncidentViewRequest request = c.incidents.view_current_incident();
        QCOMPARE(request.status_filter, QStringLiteral("all"));
        QCOMPARE(request.pc_name, std::string("PC-9"));
    }
};

QTEST_GUILESS_MAIN(IncidentsTest)
#include "tst_incidents.moc"
