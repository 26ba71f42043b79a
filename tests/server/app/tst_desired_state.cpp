#include <QTest>

#include <algorithm>

#include "server/app/desired_state.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using tarnwick::test::FakeCommandSink;
using tarnwick::test::ManualClock;
using tarnwick::test::RecordingLog;

using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)

namespace {

const Json DESIRED = Json{{"persist", false},
                          {"app", {{"apps", {"Games"}}, {"persist", false}}},
                          {"browser",
                           {{"mode", "Block everything except..."},
                            {"whitelisted_tabs", {"exam"}},
                            {"action_blocked_tabs", Json::array()},
                            {"rule_actions", {{"exam", {"close_tab", "lock_screen"}}}},
                            {"default_actions", {"close_tab", "lock_screen"}},
                            {"persist", false}}}};

// A snapshot whose runtime matches DESIRED.
Json matching_snapshot()
{
    return Json{{"runtime",
                 {{"tarnwick", false},
                  {"app", {{"apps", {"games.exe"}}}},
                  {"browser",
                   {{"mode", "Block everything except..."},
                    {"whitelisted_tabs", {"exam"}},
                    {"rule_actions", {{"Exam ", {"lock_screen", "close_tab"}}}},
                    {"default_actions", {"lock_screen", "close_tab"}},
                    {"persist", false}}}}}};
}

// The console's device table, the desired state over it, and the merge that the device records
// run: the update goes into the state, the status is resolved, then the PC is offered the desired
// configuration and lock.
struct Lab {
    FakeCommandSink sink;
    RecordingLog log;
    ManualClock clock;
    DeviceRecordMap devices;
    DesiredState desired{sink, log, clock, devices};

    void add(const std::string& name, bool online, const Json& state = Json::object())
    {
        Json full = state;
        full["pc_name"] = name;
        devices[name] = Json{{"state", full}, {"online", online}};
    }
    void merge(const std::string& name, const Json& update)
    {
        Json& state = devices[name]["state"];
        for (const auto& [key, value] : update.items())
            state[key] = value;
        state["config_status"] = desired.resolve_device_config_status(name, state);
        desired.sync_desired_config_to_device(name);
        desired.sync_desired_blockscreen_to_device(name);
    }
    // The agent's answer to a `set_config_rules`.
    void outcome(const std::string& name, bool ok, const std::string& message = {})
    {
        merge(name, desired.config_push_outcome(name, ok, message));
    }
    Json status(const std::string& name) const { return devices.at(name)["state"]["config_status"]; }
    std::vector<tarnwick::test::SentCommand> sent_of(const std::string& command) const
    {
        std::vector<tarnwick::test::SentCommand> out;
        std::copy_if(sink.sent.begin(), sink.sent.end(), std::back_inserter(out),
                     [&](const auto& s) { return s.command == command; });
        return out;
    }
    bool logged(const std::string& line) const
    {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }
};

} // namespace

class DesiredStateTest : public QObject {
    Q_OBJECT

private slots:
    void app_names_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<Names>("names");
        QTest::newRow("exe-appended-lower-case") << Json{"Games", " cmd.EXE "} << Names{"cmd.exe", "games.exe"};
        QTest::newRow("blanks-dropped-distinct") << Json{"a.exe", "", "  ", "A"} << Names{"a.exe"};
        QTest::newRow("object-flags") << Json{{"x", true}, {"y", false}} << Names{"x.exe"};
        QTest::newRow("one-text") << Json("Notepad") << Names{"notepad.exe"};
        QTest::newRow("missing") << Json() << Names{};
    }
    void app_names()
    {
        QFETCH(Json, value);
        QFETCH(Names, names);
        QCOMPARE(normalized_app_names(value), names);
    }

    void string_list_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<Names>("items");
        QTest::newRow("duplicates-kept") << Json{"Exam", "exam"} << Names{"exam", "exam"};
        QTest::newRow("trimmed-sorted") << Json{" b ", "A", ""} << Names{"a", "b"};
        QTest::newRow("object-truthy-keys")
            << Json{{"news", true}, {"mail", 0}, {"Chat", "yes"}} << Names{"chat", "news"};
        QTest::newRow("one-text") << Json("Exam") << Names{"exam"};
        QTest::newRow("null") << Json() << Names{};
    }
    void string_list()
    {
        QFETCH(Json, value);
        QFETCH(Names, items);
        QCOMPARE(normalized_string_list(value), items);
    }

    void rule_actions_normalised()
    {
        const auto actions = normalized_rule_actions(Json{{" News ", {"Lock_Screen", "close_tab"}}, {"  ", {"x"}}});
        QCOMPARE(actions.size(), std::size_t(1));
        QCOMPARE(actions.at("news"), (Names{"close_tab", "lock_screen"}));
        QVERIFY(normalized_rule_actions(Json::array()).empty());
    }

    void mismatches_data()
    {
        QTest::addColumn<Json>("snapshot");
        QTest::addColumn<Names>("mismatches");
        QTest::newRow("match-after-normalising") << matching_snapshot() << Names{};
        QTest::newRow("no-runtime") << Json::object()
                                    << Names{"Apps 0/1", "Browser mode", "Browser whitelisted_tabs",
                                             "Browser default_actions", "Browser rule_actions"};
        Json defaults = matching_snapshot();
        defaults["runtime"]["browser"]["default_actions"] = Json{"screenshot"};
        QTest::newRow("default-actions-only") << defaults << Names{"Browser default_actions"};
        Json apps = matching_snapshot();
        apps["runtime"]["app"]["apps"] = Json{"games.exe", "cmd.exe"};
        QTest::newRow("apps-count") << apps << Names{"Apps 2/1"};
        Json mode = matching_snapshot();
        mode["runtime"]["browser"]["mode"] = "Enable everything except...";
        QTest::newRow("mode") << mode << Names{"Browser mode"};
        Json not_object = matching_snapshot();
        not_object["runtime"]["browser"] = "x";
        QTest::newRow("browser-not-object")
            << not_object
            << Names{"Browser mode", "Browser whitelisted_tabs", "Browser default_actions", "Browser rule_actions"};
        Json actions = matching_snapshot();
        actions["runtime"]["browser"]["rule_actions"]["exam "] = Json{"screenshot"};
        QTest::newRow("rule-actions") << actions << Names{"Browser rule_actions"};
        // The other mode's list, left on the agent by an earlier push, is not part of this one.
        Json other_mode = matching_snapshot();
        other_mode["runtime"]["browser"]["blacklisted_tabs"] = Json{"news"};
        QTest::newRow("other-mode-list-kept-by-agent") << other_mode << Names{};
        Json blocks = matching_snapshot();
        blocks["runtime"]["browser"]["action_blocked_tabs"] = Json{"chess"};
        QTest::newRow("carried-empty-list-differs") << blocks << Names{"Browser action_blocked_tabs"};
    }
    void mismatches()
    {
        QFETCH(Json, snapshot);
        QFETCH(Names, mismatches);
        QCOMPARE(config_mismatches(snapshot, DESIRED), mismatches);
    }

    void duplicate_desired_tabs_differ()
    {
        Json desired = DESIRED;
        desired["browser"]["whitelisted_tabs"] = Json{"Exam", "exam"};
        QCOMPARE(config_mismatches(matching_snapshot(), desired), Names{"Browser whitelisted_tabs"});
    }

    void status_resolution_data()
    {
        QTest::addColumn<QString>("push");
        QTest::addColumn<bool>("has_desired");
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        const Json bare = Json::object();
        const Json revision = Json{{"config_revision", "sha256:ab"}};
        const Json matching = Json{{"current_config", matching_snapshot()}, {"config_revision", "sha256:ab"}};
        Json drifted = matching;
        drifted["current_config"]["runtime"]["app"]["apps"] = Json::array();
        drifted["current_config"]["runtime"]["browser"]["mode"] = "";
        drifted["current_config"]["runtime"]["browser"]["whitelisted_tabs"] = Json::array();
        drifted["current_config"]["runtime"]["browser"]["default_actions"] = Json::array();
        QTest::newRow("1-pending-without-snapshot") << "pending" << true << bare << "pending"
                                                    << "Command sent, waiting for agent acknowledgement";
        QTest::newRow("1-failed-without-snapshot") << "failed" << true << revision << "failed"
                                                   << "Not allowed";
        QTest::newRow("1-applied-without-desired") << "applied" << false << bare << "applied"
                                                   << "Agent acknowledged config command";
        QTest::newRow("2-snapshot-takes-over-push-status") << "pending" << false << matching << "none"
                                                           << "No desired config saved";
        QTest::newRow("2-no-desired") << "" << false << revision << "none"
                                      << "No desired config saved";
        QTest::newRow("3-revision-only") << "" << true << revision << "revision_only"
                                         << "Revision known; request config snapshot to verify rules";
        QTest::newRow("3-unknown") << "" << true << Json{{"current_config", nullptr}} << "unknown"
                                   << "No config snapshot from agent";
        QTest::newRow("4-different-first-three") << "" << true << drifted << "different"
                                                 << "Apps 0/1; Browser mode; Browser whitelisted_tabs";
        QTest::newRow("5-implemented") << "applied" << true << matching << "implemented"
                                       << "Agent matches desired config";
    }
    void status_resolution()
    {
        QFETCH(QString, push);
        QFETCH(bool, has_desired);
        QFETCH(Json, state);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        Lab lab;
        lab.add("PC1", true);
        if (has_desired)
            lab.desired.remember_desired_config(DESIRED);
        if (push == "pending")
            QVERIFY(lab.desired.push_config_commands(Json("PC1"), DESIRED));
        else if (push == "failed")
            lab.desired.config_push_outcome("PC1", false, "Not allowed");
        else if (push == "applied")
            lab.desired.config_push_outcome("PC1", true, {});
        const Json record = lab.desired.resolve_device_config_status("PC1", state);
        QCOMPARE(QString::fromStdString(record["status"].get<std::string>()), status);
        QCOMPARE(QString::fromStdString(record["detail"].get<std::string>()), detail);
    }

    void push_carries_known_revision_data()
    {
        QTest::addColumn<Json>("target");
        QTest::addColumn<Json>("state");
        QTest::addColumn<bool>("with_revision");
        const Json known = Json{{"config_revision", "sha256:ab"}};
        QTest::newRow("one-pc-known") << Json("PC1") << known << true;
        QTest::newRow("one-pc-unknown") << Json("PC1") << Json::object() << false;
        QTest::newRow("all") << Json("ALL") << known << false;
        QTest::newRow("star") << Json("*") << known << false;
    }
    void push_carries_known_revision()
    {
        QFETCH(Json, target);
        QFETCH(Json, state);
        QFETCH(bool, with_revision);
        Lab lab;
        lab.add("PC1", true, state);
        QVERIFY(lab.desired.push_config_commands(target, DESIRED));
        QCOMPARE(lab.sink.sent.size(), std::size_t(1));
        const auto& sent = lab.sink.sent[0];
        QCOMPARE(sent.command, std::string("set_config_rules"));
        QVERIFY(sent.track);
        QCOMPARE(sent.operation_title, std::string("Pushing config"));
        QCOMPARE(sent.params.contains("expected_config_revision"), with_revision);
        if (with_revision)
            QCOMPARE(sent.params["expected_config_revision"], Json("sha256:ab"));
        QCOMPARE(sent.params["app"], DESIRED["app"]);
        QCOMPARE(lab.status("PC1")["status"], Json("pending"));
    }

    void unsent_push_changes_nothing()
    {
        Lab lab;
        lab.add("PC1", true);
        lab.sink.accept = false;
        QVERIFY(!lab.desired.push_config_commands(Json("PC1"), DESIRED));
        QVERIFY(lab.desired.device_config_push_status().empty());
        QVERIFY(!lab.devices["PC1"]["state"].contains("config_status"));
    }

    void push_to_all_marks_online_pcs_and_later_syncs_the_rest()
    {
        Lab lab;
        for (int i = 1; i <= 5; ++i)
            lab.add("PC" + std::to_string(i), i <= 2);
        int refreshes = 0;
        lab.desired.set_map_refresh_hook([&] { ++refreshes; });
        QVERIFY(lab.desired.push_config_commands(Json("ALL"), DESIRED));
        lab.desired.remember_desired_config(DESIRED);
        QCOMPARE(refreshes, 1);
        QCOMPARE(lab.desired.device_config_push_status().size(), std::size_t(2));
        QCOMPARE(lab.status("PC2")["status"], Json("pending"));
        QVERIFY(!lab.devices["PC3"]["state"].contains("config_status"));
        QCOMPARE(lab.desired.desired_config_version(), 1);
        QCOMPARE(lab.desired.device_desired_versions(), (std::map<std::string, std::int64_t>{{"PC1", 1}, {"PC2", 1}}));
        QVERIFY(lab.logged("Desired config updated (session); new devices will auto-sync."));

        // The online PCs are not pushed again; a PC that comes online is.
        lab.sink.sent.clear();
        lab.merge("PC1", Json::object());
        QVERIFY(lab.sink.sent.empty());
        lab.devices["PC3"]["online"] = true;
        lab.merge("PC3", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(1));
        QCOMPARE(lab.sink.sent[0].target, Json("PC3"));
        QVERIFY(lab.logged("Desired config synced to PC3 for this session only"));
        QCOMPARE(lab.desired.device_desired_versions().at("PC3"), 1);
    }

    void persistent_desired_config_is_logged_so()
    {
        Lab lab;
        Json push = DESIRED;
        push["persist"] = true;
        lab.desired.remember_desired_config(push);
        QVERIFY(lab.logged("Desired config updated (persistent); new devices will auto-sync."));
        lab.add("PC1", true);
        lab.merge("PC1", Json::object());
        QVERIFY(lab.logged("Desired config synced to PC1 and saved to device DB"));
    }

    void auto_sync_off_pushes_and_probes_nothing()
    {
        Lab lab;
        lab.desired.remember_desired_config(DESIRED);
        lab.desired.set_auto_sync(false);
        lab.desired.remember_desired_blockscreen(Json{{"title", "Locked"}});
        lab.add("IDLE", true);
        lab.add("BUSY", true, Json{{"tarnwick", true}});
        lab.merge("IDLE", Json::object());
        lab.merge("BUSY", Json::object());
        QVERIFY(lab.sink.sent.empty());
    }

    void probe_rule_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<bool>("probed_already");
        QTest::addColumn<bool>("probe");
        const Json snapshot = Json{{"current_config", matching_snapshot()}, {"config_revision", "sha256:ab"}};
        QTest::newRow("idle-pushed-directly") << Json::object() << false << false;
        QTest::newRow("tarnwick-on") << Json{{"tarnwick", true}} << false << true;
        QTest::newRow("app-monitor-enabled-key-wins")
            << Json{{"app_monitor_enabled", false}, {"app_monitor", true}} << false << false;
        QTest::newRow("browser-monitor") << Json{{"browser_monitor", true}} << false << true;
        QTest::newRow("in-session") << Json{{"session", {{"active", true}}}} << false << true;
        Json with_snapshot = snapshot;
        with_snapshot["tarnwick"] = true;
        QTest::newRow("snapshot-and-revision-known") << with_snapshot << false << false;
        Json revision_only = Json{{"tarnwick", true}, {"config_revision", "sha256:ab"}};
        QTest::newRow("revision-without-snapshot") << revision_only << false << true;
        QTest::newRow("already-probed-this-version") << Json{{"tarnwick", true}} << true << false;
    }
    void probe_rule()
    {
        QFETCH(Json, state);
        QFETCH(bool, probed_already);
        QFETCH(bool, probe);
        Lab lab;
        lab.desired.remember_desired_config(DESIRED);
        lab.add("PC1", true, state);
        if (probed_already)
            QVERIFY(lab.desired.request_agent_config_snapshot("PC1"));
        QCOMPARE(lab.desired.should_probe_agent_config_before_sync("PC1"), probe);
    }

    void active_pc_is_probed_then_pushed_with_its_revision()
    {
        Lab lab;
        lab.desired.remember_desired_config(DESIRED);
        lab.add("IDLE", true);
        lab.add("BUSY", true, Json{{"tarnwick", true}});

        lab.merge("IDLE", Json::object());
        QCOMPARE(lab.sink.sent.size(), std::size_t(1));
        QCOMPARE(lab.sink.sent[0].command, std::string("set_config_rules"));
        QVERIFY(!lab.sink.sent[0].params.contains("expected_config_revision"));

        lab.sink.sent.clear();
        lab.merge("BUSY", Json::object());
        QCOMPARE(lab.sink.sent.size(), std::size_t(1));
        QCOMPARE(lab.sink.sent[0].command, std::string("get_config"));
        QVERIFY(!lab.sink.sent[0].track);
        QVERIFY(lab.logged("CONFIG SNAPSHOT REQUESTED [BUSY] before auto-sync"));
        QCOMPARE(lab.desired.device_config_probe_versions().at("BUSY"), 1);

        Json drifted = matching_snapshot();
        drifted["runtime"]["app"]["apps"] = Json::array();
        lab.merge(
            "BUSY",
            Json{{"current_config", drifted}, {"config_revision", "sha256:cd"}, {"config_snapshot_received", true}});
        QCOMPARE(lab.sink.sent.size(), std::size_t(2));
        QCOMPARE(lab.sink.sent[1].command, std::string("set_config_rules"));
        QCOMPARE(lab.sink.sent[1].params["expected_config_revision"], Json("sha256:cd"));
        QCOMPARE(lab.status("BUSY")["status"], Json("pending"));
    }

    void outcome_transitions()
    {
        Lab lab;
        lab.desired.remember_desired_config(DESIRED);
        lab.add("PC1", true);
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.status("PC1")["status"], Json("pending"));
        QCOMPARE(lab.status("PC1")["version"], Json(1));

        // Accepted: applied until the snapshot it asks for arrives.
        lab.sink.sent.clear();
        lab.outcome("PC1", true);
        QCOMPARE(lab.status("PC1"),
                 (Json{{"status", "applied"}, {"version", 1}, {"detail", "Agent acknowledged config command"}}));
        QVERIFY(lab.devices["PC1"]["state"]["current_config"].is_null());
        QCOMPARE(lab.sent_of("get_config").size(), std::size_t(1));
        QVERIFY(lab.sent_of("set_config_rules").empty());
        lab.merge("PC1", Json{{"current_config", matching_snapshot()}, {"config_revision", "sha256:ab"}});
        QCOMPARE(lab.status("PC1")["status"], Json("implemented"));

        // Refused: failed with the agent's message, revision and versions forgotten.
        Lab refused;
        refused.desired.remember_desired_config(DESIRED);
        refused.add("PC1", true, Json{{"config_revision", "sha256:ab"}});
        refused.merge("PC1", Json::object());
        const Json update = refused.desired.config_push_outcome(
            "PC1", false, "Config revision changed; request current config before pushing.");
        QCOMPARE(update["current_config"], Json());
        QCOMPARE(update["config_revision"], Json(""));
        QCOMPARE(update["config_status"],
                 (Json{{"status", "failed"},
                       {"version", 1},
                       {"detail", "Config revision changed; request current config before pushing."}}));
        QVERIFY(!refused.desired.device_desired_versions().count("PC1"));
        QVERIFY(!refused.desired.device_config_probe_versions().count("PC1"));
        QCOMPARE(refused.desired.config_push_outcome("PC1", false, {})["config_status"]["detail"],
                 Json("Config command failed"));
    }

    void refusing_pc_is_reoffered_three_times_with_growing_pauses()
    {
        Lab lab;
        lab.desired.remember_desired_config(DESIRED);
        lab.add("PC1", true);
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(1));

        const double pauses[] = {15.0, 30.0, 60.0};
        for (int offer = 0; offer < 3; ++offer) {
            lab.outcome("PC1", false, "Disk full");
            QCOMPARE(lab.status("PC1")["status"], Json("failed"));
            // Status reports during the pause push nothing.
            lab.clock.advance(pauses[offer] - 1.0);
            lab.merge("PC1", Json::object());
            QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(offer + 1));
            lab.clock.advance(1.0);
            lab.merge("PC1", Json::object());
            QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(offer + 2));
        }

        // The fourth refusal of the same version ends the offers: shown as different, no loop.
        lab.outcome("PC1", false, "Disk full");
        QVERIFY(lab.desired.refusing("PC1"));
        QCOMPARE(lab.status("PC1"),
                 (Json{{"status", "different"}, {"detail", "Agent keeps refusing the desired config: Disk full"}}));
        lab.clock.advance(3600.0);
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(4));

        // A reconnect offers it once more.
        lab.desired.device_connected("PC1");
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(5));

        // So does a new desired version, at once.
        for (int i = 0; i < 4; ++i) {
            lab.outcome("PC1", false, "Disk full");
            lab.clock.advance(120.0);
            lab.merge("PC1", Json::object());
        }
        QVERIFY(lab.desired.refusing("PC1"));
        const auto before = lab.sent_of("set_config_rules").size();
        lab.devices["PC1"]["online"] = false;
        lab.desired.remember_desired_config(DESIRED);
        QVERIFY(!lab.desired.refusing("PC1"));
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), before + 1);
    }

    void drifted_pc_is_pushed_back_a_bounded_number_of_times()
    {
        Lab lab;
        lab.add("PC1", true);
        lab.desired.remember_desired_config(DESIRED);
        lab.merge("PC1", Json{{"current_config", matching_snapshot()}, {"config_revision", "sha256:ab"}});
        QCOMPARE(lab.status("PC1")["status"], Json("implemented"));
        QVERIFY(lab.sink.sent.empty());

        // Its rules were changed behind the console's back: pushed back at once, over its revision.
        Json drifted = matching_snapshot();
        drifted["runtime"]["app"]["apps"] = Json::array();
        const Json drift{{"current_config", drifted}, {"config_revision", "sha256:cd"}};
        lab.merge("PC1", drift);
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(1));
        QCOMPARE(lab.sent_of("set_config_rules")[0].params["expected_config_revision"], Json("sha256:cd"));
        QCOMPARE(lab.status("PC1")["status"], Json("pending"));
        QVERIFY(lab.logged("Desired config synced to PC1 for this session only"));
        // Reports while the push is unanswered push nothing more.
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(1));

        // A PC that keeps drifting is pushed back after growing pauses, three times in all.
        const double pauses[] = {15.0, 30.0};
        for (int repair = 0; repair < 2; ++repair) {
            lab.outcome("PC1", true);
            lab.clock.advance(pauses[repair] - 1.0);
            lab.merge("PC1", drift);
            QCOMPARE(lab.status("PC1")["status"], Json("different"));
            QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(repair + 1));
            lab.clock.advance(1.0);
            lab.merge("PC1", Json::object());
            QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(repair + 2));
        }
        lab.outcome("PC1", true);
        lab.clock.advance(3600.0);
        lab.merge("PC1", drift);
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(3));
        QCOMPARE(lab.status("PC1"), (Json{{"status", "different"}, {"detail", "Apps 0/1"}}));

        // A new desired configuration starts the count again.
        lab.desired.remember_desired_config(DESIRED);
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(4));

        // Rules this console gave the PC itself, or a session's, are not drift.
        Lab own;
        own.add("PC1", true);
        own.desired.remember_desired_config(DESIRED);
        Json special = DESIRED;
        special["app"]["apps"] = Json::array();
        QVERIFY(own.desired.push_config_commands(Json("PC1"), special));
        own.outcome("PC1", true);
        own.merge("PC1", drift);
        QCOMPARE(own.status("PC1")["status"], Json("different"));
        QCOMPARE(own.sent_of("set_config_rules").size(), std::size_t(1));
        Lab session;
        session.add("PC1", true);
        session.desired.remember_desired_config(DESIRED);
        session.merge("PC1", Json{{"current_config", drifted},
                                  {"config_revision", "sha256:cd"},
                                  {"session", {{"active", true}, {"session_name", "Algebra"}}}});
        QCOMPARE(session.sent_of("set_config_rules").size(), std::size_t(0));

        // With auto-sync off a drift is only shown.
        Lab off;
        off.add("PC1", true);
        off.desired.remember_desired_config(DESIRED);
        off.desired.set_auto_sync(false);
        off.merge("PC1", drift);
        QCOMPARE(off.status("PC1")["status"], Json("different"));
        QVERIFY(off.sink.sent.empty());
    }

    void refusals_without_desired_config_stay_failed()
    {
        Lab lab;
        lab.add("PC1", true);
        for (int i = 0; i < 5; ++i)
            lab.outcome("PC1", false, "Disk full");
        QVERIFY(!lab.desired.refusing("PC1"));
        QCOMPARE(lab.status("PC1")["status"], Json("failed"));
        QVERIFY(lab.sink.sent.empty());
    }

    void active_refusing_pc_is_probed_again_before_each_reoffer()
    {
        Lab lab;
        lab.desired.remember_desired_config(DESIRED);
        lab.add("PC1", true, Json{{"tarnwick", true}});
        lab.merge("PC1", Json::object());
        lab.merge("PC1", Json{{"current_config", matching_snapshot()}, {"config_revision", "sha256:ab"}});
        QCOMPARE(lab.sent_of("get_config").size(), std::size_t(1));
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(1));

        lab.outcome("PC1", false, "Config revision changed; request current config before pushing.");
        QCOMPARE(lab.sent_of("get_config").size(), std::size_t(1));
        lab.clock.advance(DesiredState::FIRST_REOFFER_PAUSE_SECONDS);
        lab.merge("PC1", Json::object());
        QCOMPARE(lab.sent_of("get_config").size(), std::size_t(2));
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(1));
        lab.merge("PC1", Json{{"current_config", matching_snapshot()}, {"config_revision", "sha256:ef"}});
        QCOMPARE(lab.sent_of("set_config_rules").size(), std::size_t(2));
        QCOMPARE(lab.sent_of("set_config_rules")[1].params["expected_config_revision"], Json("sha256:ef"));
    }

    void applied_rule_snapshots()
    {
        Lab lab;
        tarnwick::test::ScriptedPrompter prompter;
        lab.desired.request_applied_rule_snapshots(prompter, false);
        lab.add("PC1", false);
        lab.desired.request_applied_rule_snapshots(prompter, true);
        QCOMPARE(prompter.shown.size(), std::size_t(2));
        QCOMPARE(prompter.shown[0].title, std::string("TCP Server Offline"));
        QCOMPARE(prompter.shown[0].text, std::string("Start the TCP server before requesting rule snapshots."));
        QCOMPARE(prompter.shown[1].title, std::string("No Online Agents"));
        QCOMPARE(prompter.shown[1].text, std::string("No online agents are available to report applied rules."));
        QVERIFY(lab.sink.sent.empty());

        lab.devices["PC1"]["online"] = true;
        lab.desired.request_applied_rule_snapshots(prompter, true);
        QCOMPARE(lab.sink.sent.size(), std::size_t(1));
        QCOMPARE(lab.sink.sent[0].target, Json("ALL"));
        QCOMPARE(lab.sink.sent[0].command, std::string("get_config"));
        QVERIFY(lab.sink.sent[0].track);
        QCOMPARE(lab.sink.sent[0].operation_title, std::string("Checking applied rules"));
        QVERIFY(lab.logged("CONFIG SNAPSHOT REQUESTED [ALL] for applied rules"));
    }

    void desired_lock_syncs_once_and_clearing_stops_it()
    {
        Lab lab;
        lab.add("ON", true);
        lab.add("LATER", false);
        const Json params = Json{{"title", "PC Access Locked"},
                                 {"message", "Locked"},
                                 {"password_required", true},
                                 {"password", "s3cret-pw"},
                                 {"lock_source", "session"}};
        lab.desired.remember_desired_blockscreen(params);
        QCOMPARE(lab.desired.desired_blockscreen_version(), 1);
        QCOMPARE(lab.desired.device_blockscreen_versions().at("ON"), 1);
        QVERIFY(lab.logged("Desired block screen updated; new devices will auto-lock."));

        lab.merge("ON", Json::object());
        QVERIFY(lab.sink.sent.empty());
        lab.devices["LATER"]["online"] = true;
        lab.merge("LATER", Json::object());
        lab.merge("LATER", Json::object());
        QCOMPARE(lab.sink.sent.size(), std::size_t(1));
        QCOMPARE(lab.sink.sent[0].command, std::string("lock_screen"));
        QVERIFY(!lab.sink.sent[0].track);
        QCOMPARE(lab.sink.sent[0].params["lock_source"], Json("manual"));
        // The agent needs the password to unlock; nothing else sees it.
        QCOMPARE(lab.sink.sent[0].params["password"], Json("s3cret-pw"));
        QVERIFY(lab.logged("Desired block screen synced to LATER"));
        const Json view = lab.desired.desired_blockscreen_view();
        QVERIFY(!view.contains("password"));
        QCOMPARE(view["password_required"], Json(true));

        lab.desired.clear_desired_blockscreen();
        QVERIFY(!lab.desired.has_desired_blockscreen());
        QVERIFY(lab.desired.desired_blockscreen_view().is_null());
        QCOMPARE(lab.desired.desired_blockscreen_version(), 2);
        QVERIFY(lab.desired.device_blockscreen_versions().empty());
        QVERIFY(lab.logged("Desired block screen cleared."));
        lab.add("NEW", true);
        lab.merge("NEW", Json::object());
        lab.merge("ON", Json::object());
        QCOMPARE(lab.sink.sent.size(), std::size_t(1)); // nothing unlocked, nothing locked
        const auto lines = lab.log.lines.size();
        lab.desired.clear_desired_blockscreen();
        QCOMPARE(lab.log.lines.size(), lines);
        QCOMPARE(lab.desired.desired_blockscreen_version(), 2);

        for (const auto& line : lab.log.lines)
            QVERIFY2(line.find("s3cret-pw") == std::string::npos, line.c_str());
    }
};

QTEST_GUILESS_MAIN(DesiredStateTest)
#include "tst_desired_state.moc"
