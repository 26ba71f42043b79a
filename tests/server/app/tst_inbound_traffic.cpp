#include <QTest>

#include <memory>

#include "protocol/messages.h"
#include "server/app/inbound_traffic.h"
#include "server/app/operation_tracker.h"
#include "tests/support/console_concern_fakes.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;
namespace protocol = tarnwick::protocol;

namespace {

// A connection summary as the transport worker reports it.
Json client(const std::string& pc_name, const std::string& address = "10.0.0.5:9001")
{
    return Json{{"connection_id", "0123456789abcdef0123456789abcdef"},
                {"address", address},
                {"pc_name", pc_name},
                {"version", "2.1.0"},
                {"capabilities", {"usb", "blockscreen"}},
                {"authenticated", true},
                {"connected_at", "2026-03-01T13:05:09+00:00"},
                {"last_seen_at", "2026-03-01T13:05:09.5+00:00"}};
}

// An event whose data is not an object, as an older agent may send.
Json raw_event(const std::string& pc_name, const std::string& name, const Json& data)
{
    Json message = protocol::event(pc_name, name);
    message["data"] = data;
    return message;
}

Json payload(const std::string& connection_pc, const Json& message)
{
    return Json{{"client", client(connection_pc)}, {"message", message}};
}

QStringList qt_lines(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const auto& l : lines)
        out << QString::fromStdString(l);
    return out;
}

QStringList qt_kinds(const std::vector<std::string>& kinds)
{
    return qt_lines(kinds);
}

} // namespace

class InboundTrafficTest : public QObject {
    Q_OBJECT

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<FakeDeviceStore> store;
    std::unique_ptr<RecordingConcerns> concerns;
    std::unique_ptr<RecordingBanner> banner;
    std::unique_ptr<OperationTracker> tracker;
    std::unique_ptr<FakeCommandSink> sink;
    std::unique_ptr<RecordingLog> log;
    std::unique_ptr<InboundTraffic> inbound;

private slots:
    void init()
    {
        clock = std::make_shared<ManualClock>(); // 2023-11-14 22:13:20 UTC
        store = std::make_unique<FakeDeviceStore>();
        concerns = std::make_unique<RecordingConcerns>();
        banner = std::make_unique<RecordingBanner>();
        tracker = std::make_unique<OperationTracker>(*banner, clock);
        sink = std::make_unique<FakeCommandSink>();
        log = std::make_unique<RecordingLog>();
        inbound = std::make_unique<InboundTraffic>(
            InboundConcerns{*store, *concerns, *concerns, *concerns, *concerns, *concerns}, *tracker, *banner, *sink,
            *log, clock);
    }

    void identifiedAgentIsMergedGreetedAndSynced()
    {
        inbound->handle_tcp_client_identified(client("LAB-PC01"));
        QCOMPARE(store->calls.size(), std::size_t(1));
        QCOMPARE(store->calls[0].name, std::string("LAB-PC01"));
        QCOMPARE(store->calls[0].data, (Json{{"pc_name", "LAB-PC01"}, {"version", "2.1.0"}, {"transport", "tcp"}}));
        QCOMPARE(qt_lines(log->lines), QStringList{"TCP CONNECT [LAB-PC01] 10.0.0.5:9001"});
        QCOMPARE(sink->sent.size(), std::size_t(1));
        QCOMPARE(sink->sent[0].target, Json("LAB-PC01"));
        QCOMPARE(sink->sent[0].command, std::string("get_status"));
        QVERIFY(!sink->sent[0].track);
        QCOMPARE(qt_kinds(concerns->kinds()), (QStringList{"sync_config", "sync_blockscreen", "session_restore"}));
        QCOMPARE(concerns->calls[2].data, (Json{{"pc_name", "LAB-PC01"}}));
    }

    void identifiedWithoutNameUsesTheAddress()
    {
        Json summary = client("", "10.0.0.9:9001");
        summary.erase("version");
        inbound->handle_tcp_client_identified(summary);
        QCOMPARE(store->calls[0].name, std::string("10.0.0.9:9001"));
        QCOMPARE(store->calls[0].data["version"], Json(""));
    }

    void disconnectMarksKnownPcsOffline()
    {
        inbound->handle_tcp_client_disconnected(client("UNKNOWN"));
        QVERIFY(store->calls.empty());
        QVERIFY(log->lines.empty());

        store->add("LAB-PC01", true);
        inbound->handle_tcp_client_disconnected(client("LAB-PC01"));
        QCOMPARE(store->records["LAB-PC01"]["online"], Json(false));
        QCOMPARE(qt_lines(log->lines), QStringList{"TCP DISCONNECT [LAB-PC01]"});
        QCOMPARE(store->calls_named("refresh").size(), std::size_t(1));
        QCOMPARE(qt_kinds(concerns->kinds()), QStringList{"dashboard"});
    }

    void statusIsMergedUnderTheConnectionsName_data()
    {
        QTest::addColumn<Json>("message");
        QTest::addColumn<Json>("merged");
        QTest::newRow("own-name") << protocol::status("LAB-PC01", Json{{"pc_name", "LAB-PC01"}, {"tarnwick", true}})
                                  << Json{{"pc_name", "LAB-PC01"}, {"tarnwick", true}};
        Json unnamed = protocol::status("x", Json{{"app_monitor", false}});
        unnamed.erase("pc_name");
        QTest::newRow("no-name-in-message") << unnamed << Json{{"app_monitor", false}};
        Json no_state = protocol::status("LAB-PC01", Json::object());
        no_state["state"] = "broken";
        QTest::newRow("state-that-is-no-object") << no_state << Json::object();
    }
    void statusIsMergedUnderTheConnectionsName()
    {
        QFETCH(Json, message);
        QFETCH(Json, merged);
        inbound->handle_tcp_status(payload("LAB-PC01", message));
        QCOMPARE(store->calls.size(), std::size_t(1));
        QCOMPARE(store->calls[0].name, std::string("LAB-PC01"));
        QCOMPARE(store->calls[0].data, merged);
        QVERIFY(log->lines.empty());
    }

    // Every PC holds the shared token, so a message naming another PC than its connection is
    // refused instead of being written to that PC's record (or creating a phantom one).
    void spoofedPcNameIsLoggedAndDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Json>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("status") << "status" << protocol::status("LAB-PC02", Json{{"blockscreen_visible", false}})
                                << "SPOOFED [LAB-PC01] status names LAB-PC02; dropped";
        QTest::newRow("reply") << "reply" << protocol::reply("cmd-1", "LAB-PC02", true, "Command applied")
                               << "SPOOFED [LAB-PC01] reply names LAB-PC02; dropped";
        QTest::newRow("event") << "event" << protocol::event("GHOST-PC", "usb_inserted", Json{{"drive", "E:"}})
                               << "SPOOFED [LAB-PC01] event names GHOST-PC; dropped";
        QTest::newRow("event-data") << "event"
                                    << protocol::event("LAB-PC01", "attendance",
                                                       Json{{"pc_name", "LAB-PC02"}, {"data", Json::object()}})
                                    << "SPOOFED [LAB-PC01] event names LAB-PC02; dropped";
        QTest::newRow("status-state") << "status" << protocol::status("LAB-PC01", Json{{"pc_name", "LAB-PC02"}})
                                      << "SPOOFED [LAB-PC01] status names LAB-PC02; dropped";
        QTest::newRow("reply-state") << "reply"
                                     << protocol::reply("cmd-1", "LAB-PC01", true, "Command applied",
                                                        Json{{"pc_name", "LAB-PC02"}})
                                     << "SPOOFED [LAB-PC01] reply names LAB-PC02; dropped";
        QTest::newRow("command-applied-state")
            << "event"
            << protocol::event("LAB-PC01", "command_applied",
                               Json{{"command_id", "cmd-1"}, {"ok", true}, {"state", {{"pc_name", "LAB-PC02"}}}})
            << "SPOOFED [LAB-PC01] event names LAB-PC02; dropped";
        QTest::newRow("long-name-is-cut")
            << "status" << protocol::status(std::string(300, 'X'), Json::object())
            << QString::fromStdString("SPOOFED [LAB-PC01] status names " + std::string(120, 'X') + "; dropped");
        QTest::newRow("heartbeat") << "heartbeat" << protocol::heartbeat("LAB-PC02", Json{{"tarnwick", true}})
                                   << "SPOOFED [LAB-PC01] heartbeat names LAB-PC02; dropped";
    }
    void spoofedPcNameIsLoggedAndDropped()
    {
        QFETCH(QString, kind);
        QFETCH(Json, message);
        QFETCH(QString, line);
        store->add("LAB-PC01", true);
        store->add("LAB-PC02", true);
        tracker->track_command_operation("cmd-1", "LAB-PC02", "lock_screen", "", store->devices());
        const auto banners = banner->shown.size();
        const Json p = payload("LAB-PC01", message);
        if (kind == "status")
            inbound->handle_tcp_status(p);
        else if (kind == "reply")
            inbound->handle_tcp_reply(p);
        else if (kind == "event")
            inbound->handle_tcp_event(p);
        else
            inbound->handle_tcp_heartbeat(p);
        QCOMPARE(qt_lines(log->lines), QStringList{line});
        QVERIFY(store->calls.empty());
        QVERIFY(concerns->calls.empty());
        QCOMPARE(banner->shown.size(), banners); // not counted as an acknowledgement
        QCOMPARE(tracker->operations().size(), std::size_t(1));
    }

    void replies_data()
    {
        QTest::addColumn<Json>("message");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<QString>("banner_level");
        QTest::newRow("applied-is-quiet")
            << protocol::reply("cmd-1", "LAB-PC01", true, "Command applied") << QStringList{} << false << "success";
        QTest::newRow("failed-is-logged")
            << protocol::reply("cmd-1", "LAB-PC01", false, "Command failed: no such drive")
            << QStringList{"REPLY FAILED [LAB-PC01]: Command failed: no such drive"} << false << "error";
        QTest::newRow("ok-with-other-text")
            << protocol::reply("cmd-1", "LAB-PC01", true, "Screenshot queued")
            << QStringList{"REPLY OK [LAB-PC01]: Screenshot queued"} << false << "success";
        QTest::newRow("state-is-merged") << protocol::reply("cmd-1", "LAB-PC01", true, "Command applied",
                                                            Json{{"tarnwick", true}})
                                         << QStringList{} << true << "success";
        QTest::newRow("config-snapshot") << protocol::reply("cmd-1", "LAB-PC01", true, "Command applied",
                                                            Json{{"current_config", Json::object()},
                                                                 {"config_revision", "r7"},
                                                                 {"config_snapshot_received", true}})
                                         << QStringList{"CONFIG SNAPSHOT RECEIVED [LAB-PC01]"} << true << "success";
        QTest::newRow("empty-state-is-not-merged")
            << protocol::reply("cmd-1", "LAB-PC01", true, "Command applied", Json::object()) << QStringList{} << false
            << "success";
    }
    void replies()
    {
        QFETCH(Json, message);
        QFETCH(QStringList, lines);
        QFETCH(bool, merged);
        QFETCH(QString, banner_level);
        tracker->track_command_operation("cmd-1", "LAB-PC01", "get_config", "", store->devices());
        inbound->handle_tcp_reply(payload("LAB-PC01", message));
        QCOMPARE(qt_lines(log->lines), lines);
        QCOMPARE(store->calls_named("upsert").size(), std::size_t(merged ? 1 : 0));
        if (merged)
            QCOMPARE(store->calls[0].data, message["state"]);
        QVERIFY(tracker->operations().empty());
        QCOMPARE(banner->last().title, std::string("get_config complete"));
        QCOMPARE(QString::fromStdString(banner->last().level), banner_level);
    }

    void eventDispatch_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("handler");
        QTest::addColumn<bool>("with_topic");
        QTest::newRow("attendance") << "attendance"
                                    << "attendance" << false;
        QTest::newRow("submission") << "session_submission"
                                    << "session_submission" << false;
        QTest::newRow("end-request") << "session_end_requested"
                                     << "session_end_requested" << false;
        QTest::newRow("session-started") << "session_started"
                                         << "session_event" << true;
        QTest::newRow("session-ended") << "session_ended"
                                       << "session_event" << true;
        QTest::newRow("usb") << "usb_inserted"
                             << "security_event" << true;
        QTest::newRow("app") << "blocked_app"
                             << "security_event" << true;
        QTest::newRow("tab") << "blocked_tab"
                             << "security_event" << true;
    }
    void eventDispatch()
    {
        QFETCH(QString, event);
        QFETCH(QString, handler);
        QFETCH(bool, with_topic);
        const Json data{{"name", " chrome.exe "}, {"session_id", "session-1"}};
        inbound->handle_tcp_event(payload("LAB-PC03", protocol::event("LAB-PC03", event.toStdString(), data)));
        QCOMPARE(concerns->calls.size(), std::size_t(1));
        const auto& call = concerns->calls[0];
        QCOMPARE(QString::fromStdString(call.what), handler);
        const Json expected_record{{"pc_name", "LAB-PC03"}, {"name", " chrome.exe "}, {"session_id", "session-1"}};
        if (with_topic)
            QCOMPARE(QString::fromStdString(call.name), "tarnwick/events/" + event);
        const Json record = call.data.contains("record") ? call.data["record"] : call.data;
        QCOMPARE(record, expected_record);
        if (call.data.contains("payload"))
            QCOMPARE(call.data["payload"].get<std::string>(),
                     std::string(R"({"pc_name": "LAB-PC03", "name": " chrome.exe ", "session_id": "session-1"})"));
        QVERIFY(log->lines.empty());
    }

    void eventDataThatIsNoObjectStillReachesItsHandler()
    {
        Json message = raw_event("LAB-PC03", "blocked_tab", Json("Exam - Forbidden"));
        inbound->handle_tcp_event(payload("LAB-PC03", message));
        QCOMPARE(concerns->calls[0].data["record"], (Json{{"pc_name", "LAB-PC03"}, {"data", "Exam - Forbidden"}}));
    }

    void otherEventsAreLogged_data()
    {
        QTest::addColumn<Json>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("object-data") << protocol::event("LAB-PC03", "usb_removed", Json{{"drive", "E:"}})
                                     << R"(EVENT [LAB-PC03] usb_removed: {"drive": "E:"})";
        QTest::newRow("text-data") << raw_event("LAB-PC03", "blockscreen_unlocked", Json("by password"))
                                   << "EVENT [LAB-PC03] blockscreen_unlocked: by password";
        Json unnamed = protocol::event("LAB-PC03", "x");
        unnamed.erase("event");
        unnamed.erase("data");
        QTest::newRow("no-name-no-data") << unnamed << "EVENT [LAB-PC03] event: {}";
    }
    void otherEventsAreLogged()
    {
        QFETCH(Json, message);
        QFETCH(QString, line);
        inbound->handle_tcp_event(payload("LAB-PC03", message));
        QCOMPARE(qt_lines(log->lines), QStringList{line});
        QVERIFY(concerns->calls.empty());
        QVERIFY(store->calls.empty());
    }

    void commandAppliedFromAnotherMonitor()
    {
        store->add("LAB-PC03", true);
        tracker->track_command_operation("cmd-mine", "LAB-PC03", "lock_screen", "", store->devices());
        const Json data{{"command_id", "cmd-theirs"},
                        {"command", "lock_screen"},
                        {"ok", true},
                        {"message", "Command applied"},
                        {"source_monitor", {{"id", "m2"}, {"name", "Room 2 desk"}, {"host", ""}, {"port", nullptr}}},
                        {"state", {{"blockscreen_visible", true}}}};
        inbound->handle_tcp_event(payload("LAB-PC03", protocol::event("LAB-PC03", "command_applied", data)));
        QCOMPARE(qt_lines(log->lines),
                 QStringList{"COMMAND OK [LAB-PC03] lock_screen from Room 2 desk: Command applied"});
        QCOMPARE(tracker->operations().size(), std::size_t(1)); // not one of ours
        const auto upserts = store->calls_named("upsert");
        QCOMPARE(upserts.size(), std::size_t(1));
        QCOMPARE(upserts[0].data["blockscreen_visible"], Json(true));
        QCOMPARE(upserts[0].data["last_command"], (Json{{"command_id", "cmd-theirs"},
                                                        {"command", "lock_screen"},
                                                        {"ok", true},
                                                        {"message", "Command applied"},
                                                        {"source_monitor", data["source_monitor"]}}));
        QVERIFY(concerns->calls.empty());
    }

    void commandAppliedCountsOurAcknowledgement()
    {
        store->add("LAB-PC03", true);
        tracker->track_command_operation("cmd-mine", "LAB-PC03", "lock_screen", "", store->devices());
        inbound->handle_command_applied_event("LAB-PC03", Json{{"command_id", "cmd-mine"}, {"ok", 1}});
        QVERIFY(tracker->operations().empty());
        QCOMPARE(banner->last().title, std::string("lock_screen complete"));
        QCOMPARE(qt_lines(log->lines), QStringList{"COMMAND OK [LAB-PC03]  from unknown monitor: "});
    }

    void commandAppliedSourceName_data()
    {
        QTest::addColumn<Json>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("id") << Json{{"id", "mon-7"}, {"name", ""}} << "mon-7";
        QTest::newRow("host") << Json{{"host", "10.1.1.1"}} << "10.1.1.1";
        QTest::newRow("not-an-object") << Json("x") << "unknown monitor";
    }
    void commandAppliedSourceName()
    {
        QFETCH(Json, source);
        QFETCH(QString, name);
        inbound->handle_command_applied_event(
            "PC", Json{{"command", "stop"}, {"ok", false}, {"message", "no"}, {"source_monitor", source}});
        QCOMPARE(QString::fromStdString(log->lines.back()), "COMMAND FAILED [PC] stop from " + name + ": no");
    }

    void commandAppliedWithoutPcDoesNothing()
    {
        inbound->handle_command_applied_event("", Json{{"command", "stop"}});
        QVERIFY(log->lines.empty());
        QVERIFY(store->calls.empty());
    }

    void configPushOutcome_data()
    {
        QTest::addColumn<Json>("data");
        QTest::addColumn<Json>("asked");
        QTest::newRow("refused") << Json{{"command", "set_config_rules"}, {"ok", false}, {"message", "revision moved"}}
                                 << Json{{"ok", false}, {"message", "revision moved"}};
        QTest::newRow("refused-without-message")
            << Json{{"command", "set_config_rules"}, {"ok", false}} << Json{{"ok", false}, {"message", ""}};
        QTest::newRow("accepted") << Json{{"command", "set_config_rules"}, {"ok", true}, {"message", "Command applied"}}
                                  << Json{{"ok", true}, {"message", "Command applied"}};
    }
    void configPushOutcome()
    {
        QFETCH(Json, data);
        QFETCH(Json, asked);
        const Json status{{"status", "failed"}, {"version", 4}, {"detail", "revision moved"}};
        concerns->push_outcome = Json{{"current_config", nullptr}, {"config_revision", ""}, {"config_status", status}};
        inbound->handle_command_applied_event("LAB-PC05", data);
        QCOMPARE(concerns->calls.size(), std::size_t(1));
        QCOMPARE(concerns->calls[0].what, std::string("push_outcome"));
        QCOMPARE(concerns->calls[0].name, std::string("LAB-PC05"));
        QCOMPARE(concerns->calls[0].data, asked);
        const auto upserts = store->calls_named("upsert");
        QCOMPARE(upserts.size(), std::size_t(1));
        QCOMPARE(upserts[0].data["current_config"], Json(nullptr));
        QCOMPARE(upserts[0].data["config_revision"], Json(""));
        QCOMPARE(upserts[0].data["config_status"], status);
        QVERIFY(upserts[0].data.contains("last_command"));
    }

    void otherCommandsLeaveTheConfigStatusAlone()
    {
        inbound->handle_command_applied_event("LAB-PC05", Json{{"command", "get_config"}, {"ok", true}});
        QVERIFY(concerns->calls.empty());
        QVERIFY(!store->calls_named("upsert")[0].data.contains("config_status"));
    }

    void updateEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<Json>("data");
        QTest::addColumn<Json>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("status-from-name")
            << "update_available" << Json{{"version", "2.2.0"}} << Json{{"version", "2.2.0"}, {"status", "available"}}
            << R"(UPDATE [LAB-PC01] available: {"version": "2.2.0", "status": "available"})";
        QTest::newRow("own-status-kept")
            << "update_progress" << Json{{"status", "downloading"}, {"percent", 40}}
            << Json{{"status", "downloading"}, {"percent", 40}}
            << R"(UPDATE [LAB-PC01] downloading: {"status": "downloading", "percent": 40})";
        QTest::newRow("text-data") << "update_error" << Json("no network")
                                   << Json{{"message", "no network"}, {"status", "error"}}
                                   << R"(UPDATE [LAB-PC01] error: {"message": "no network", "status": "error"})";
    }
    void updateEvents()
    {
        QFETCH(QString, event);
        QFETCH(Json, data);
        QFETCH(Json, status);
        QFETCH(QString, line);
        inbound->handle_tcp_event(payload("LAB-PC01", raw_event("LAB-PC01", event.toStdString(), data)));
        QCOMPARE(store->calls.size(), std::size_t(2));
        QCOMPARE(store->calls[0].data, (Json{{"update_status", status}}));
        QCOMPARE(store->calls[1].what, std::string("details"));
        QCOMPARE(qt_lines(log->lines), QStringList{line});
    }

    void filesSaved_data()
    {
        QTest::addColumn<Json>("file");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("views");
        QTest::newRow("screenshot")
            << Json{{"id", "f1"}, {"pc_name", "LAB-PC01"}, {"kind", "screenshot"}, {"path", "/d/s.png"}, {"size", 2048}}
            << QStringList{"SCREENSHOT [LAB-PC01]: /d/s.png (2048 bytes)"} << QStringList{"preview"};
        QTest::newRow("frame-is-only-shown") << Json{{"id", "f2"},
                                                     {"pc_name", "LAB-PC01"},
                                                     {"kind", "screen_frame"},
                                                     {"path", ""},
                                                     {"data", Json::binary({'J', 'P', 'G'})}}
                                             << QStringList{} << QStringList{"frame"};
        QTest::newRow("submission")
            << Json{{"pc_name", "LAB-PC01"}, {"kind", "session_submission"}, {"path", "/d/w.zip"}, {"size", 10}}
            << QStringList{"SESSION SUBMISSION FILE [LAB-PC01]: /d/w.zip (10 bytes)"} << QStringList{};
        QTest::newRow("collected") << Json{{"pc_name", "LAB-PC01"},
                                           {"kind", "collected_file"},
                                           {"path", "/d/r.pdf"},
                                           {"size", 5}}
                                   << QStringList{"COLLECTED_FILE [LAB-PC01]: /d/r.pdf (5 bytes)"} << QStringList{};
        QTest::newRow("no-kind") << Json{{"path", "/d/x"}} << QStringList{"FILE [LAB-PC01]: /d/x (0 bytes)"}
                                 << QStringList{};
    }
    void filesSaved()
    {
        QFETCH(Json, file);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, views);
        concerns->viewer_open = true;
        inbound->handle_tcp_file_saved(Json{{"client", client("LAB-PC01")}, {"file", file}});
        QCOMPARE(qt_lines(log->lines), lines);
        QCOMPARE(qt_kinds(concerns->kinds()), views);
        const std::string now = "2023-11-14 23:13:20"; // local time of the manual clock in CET
        if (views == QStringList{"preview"}) {
            QCOMPARE(concerns->calls[0].data, (Json{{"path", "/d/s.png"}, {"time", now}}));
            QCOMPARE(inbound->latest_screenshots().at("LAB-PC01"), (Json{{"path", "/d/s.png"}, {"time", now}}));
        } else if (views == QStringList{"frame"}) {
            QCOMPARE(concerns->calls[0].data, (Json{{"data", "JPG"}, {"time", now}}));
            QVERIFY(inbound->latest_screenshots().empty());
        }
    }

    void spoofedFileIsDropped()
    {
        inbound->handle_tcp_file_saved(
            Json{{"client", client("LAB-PC01")},
                 {"file", {{"pc_name", "LAB-PC02"}, {"kind", "screenshot"}, {"path", "/d/s.png"}, {"size", 1}}}});
        QCOMPARE(qt_lines(log->lines), QStringList{"SPOOFED [LAB-PC01] file names LAB-PC02; dropped"});
        QVERIFY(concerns->calls.empty());
        QVERIFY(inbound->latest_screenshots().empty());
    }

    void fileErrors_data()
    {
        QTest::addColumn<Json>("payload");
        QTest::addColumn<QString>("line");
        QTest::newRow("agent-message") << Json{{"client", client("LAB-PC01")},
                                               {"message", protocol::file_error("LAB-PC01", "f1", "disk full")}}
                                       << "FILE ERROR [LAB-PC01]: disk full";
        QTest::newRow("found-here-without-pc")
            << Json{{"client", client("")}, {"message", {{"id", "f1"}, {"message", "size mismatch"}}}}
            << "FILE ERROR [-]: size mismatch";
        QTest::newRow("no-text") << Json{{"client", client("LAB-PC01")}, {"message", {{"id", "f1"}}}}
                                 << R"(FILE ERROR [LAB-PC01]: {"id": "f1"})";
    }
    void fileErrors()
    {
        QFETCH(Json, payload);
        QFETCH(QString, line);
        inbound->handle_tcp_file_error(payload);
        QCOMPARE(qt_lines(log->lines), QStringList{line});
    }

    void fileErrorFailsTheCollectionItBelongsTo()
    {
        // The console could not store the collected file; the agent then replies that it sent it.
        tracker->track_command_operation("cmd-1", "vm", "collect_files", "", store->devices());
        inbound->handle_tcp_file_error(Json{
            {"client", client("vm")}, {"message", {{"id", "collect-0a1b"}, {"message", "Read-only file system"}}}});
        inbound->handle_tcp_reply(payload("vm", protocol::reply("cmd-1", "vm", true, "Command applied")));
        QCOMPARE(qt_lines(log->lines), QStringList{"FILE ERROR [vm]: Read-only file system"});
        QCOMPARE(banner->last().title, std::string("collect_files complete"));
        QCOMPARE(banner->last().detail, std::string("1/1 acknowledged, 1 failed"));
        QCOMPARE(banner->last().level, std::string("error"));
    }

    void heartbeats()
    {
        inbound->handle_tcp_heartbeat(payload("LAB-PC01", protocol::heartbeat("LAB-PC01", Json{{"tarnwick", true}})));
        QVERIFY(store->calls.empty()); // no record, no phantom

        store->add("LAB-PC01", false);
        inbound->handle_tcp_heartbeat(payload("LAB-PC01", protocol::heartbeat("LAB-PC01")));
        QCOMPARE(store->calls.size(), std::size_t(1));
        QCOMPARE(store->calls[0].what, std::string("heartbeat"));
        QVERIFY(store->calls[0].data.is_null());

        inbound->handle_tcp_heartbeat(payload("LAB-PC01", protocol::heartbeat("LAB-PC01", Json{{"tarnwick", true}})));
        QCOMPARE(store->calls.size(), std::size_t(3));
        QCOMPARE(store->calls[1].data, (Json{{"tarnwick", true}}));
        QCOMPARE(store->calls[2].what, std::string("refresh"));
        QVERIFY(log->lines.empty());
    }

    void goingOnline()
    {
        inbound->transport_online();
        QCOMPARE(sink->sent.size(), std::size_t(1));
        QCOMPARE(sink->sent[0].target, Json("ALL"));
        QCOMPARE(sink->sent[0].command, std::string("get_status"));
        QVERIFY(!sink->sent[0].track);
        QCOMPARE(banner->last().title, std::string("TCP transport ready"));
        QCOMPARE(banner->last().detail, std::string("Ready to connect to discovered Tarnwick agents."));
        QCOMPARE(banner->last().level, std::string("success"));
        QCOMPARE(banner->last().timeout_ms, 3000);
        QCOMPARE(qt_lines(log->lines), QStringList{"TCP server online. Listening for Tarnwick devices."});
    }

    void goingOfflineMarksEveryRecordOffline()
    {
        store->add("A", true);
        store->add("B", true);
        inbound->transport_offline();
        QCOMPARE(store->records["A"]["online"], Json(false));
        QCOMPARE(store->records["B"]["online"], Json(false));
        QCOMPARE(store->calls.back().what, std::string("health"));
        QCOMPARE(banner->last().title, std::string("TCP server offline"));
        QCOMPARE(banner->last().detail, std::string("Agent communication is stopped."));
        QCOMPARE(banner->last().level, std::string("warning"));
        QCOMPARE(qt_lines(log->lines), QStringList{"TCP server offline."});
        QVERIFY(sink->sent.empty());
    }

    void poll()
    {
        inbound->update_connections(false);
        QCOMPARE(store->calls.size(), std::size_t(1));
        QVERIFY(concerns->calls.empty());
        QVERIFY(sink->sent.empty());

        inbound->update_connections(true);
        QCOMPARE(qt_kinds(concerns->kinds()), QStringList{"prune_sessions"});
        QCOMPARE(concerns->calls[0].data, Json(true));
        QCOMPARE(sink->sent.size(), std::size_t(1));
        QCOMPARE(sink->sent[0].command, std::string("get_status"));
    }

    void serverStatusText()
    {
        QCOMPARE(InboundTraffic::server_status_text(Json{{"port", 9001}}),
                 std::string("Agent port: 9001 | Outbound Monitor connections"));
    }
};

QTEST_GUILESS_MAIN(InboundTrafficTest)
#include "tst_inbound_traffic.moc"
