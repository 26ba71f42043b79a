#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "agent/core/command_params.h"
#include "agent/core/agent_command_router.h"
#include "agent/core/sqlite_config_database.h"
#include "platform/power.h"
#include "protocol/messages.h"
#include "tests/agent/core/policy_rig.h"
#include "tests/support/scoped_env.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;
namespace protocol = tarnwick::protocol;
namespace platform = tarnwick::platform;

namespace {

const char* const REVISION_CHANGED = "Config revision changed; request current config before pushing.";

Json parse(const QString& text)
{
    return protocol::parse_json_text(text.toStdString());
}

// The command's error text, or "" when it succeeded.
template <class F> std::string failure_of(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

Json run(LocalAgentController& c, const QString& command, const Json& params)
{
    if (command == "set_app_rules")
        return c.set_app_rules(params);
    if (command == "set_browser_rules")
        return c.set_browser_rules(params);
    return c.set_config_rules(params);
}

std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// A controller over a real configuration database file in a temporary folder.
struct SqlitePushRig {
    QTemporaryDir dir;
    tarnwick::test::ScopedEnv no_seed{"TARNWICK_CONFIG_DB_URL", std::nullopt};
    std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "config.db";
    std::unique_ptr<SQLiteConMan> db = open(file);
    SQLiteConfigDatabase view{*db};
    FakeTransport transport;
    FakeAppWorker apps;
    FakeBrowserWorker browser;
    std::unique_ptr<LocalAgentController> controller;

    SqlitePushRig()
    {
        ControllerCollaborators c;
        c.transport = &transport;
        c.appmonitor = &apps;
        c.browser = &browser;
        c.cfgsql = &view;
        c.presence = [] { return Json::object(); };
        c.foreground_window = [] { return platform::ForegroundWindow{}; };
        controller = std::make_unique<LocalAgentController>("LAB-PC-07", std::move(c));
    }

    static std::unique_ptr<SQLiteConMan> open(const std::filesystem::path& file)
    {
        SQLiteConMan::Options options = SQLiteConMan::default_options();
        options.print = [](const std::string&) {};
        return std::make_unique<SQLiteConMan>(file, options);
    }
};

} // namespace

class TestControllerPushes : public QObject {
    Q_OBJECT

private slots:
    void revisionCheckGuardsEveryPush_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected"); // "current" stands for the agent's revision
        QTest::addColumn<QString>("skip");     // JSON, or "" for absent
        QTest::addColumn<bool>("applied");

        for (const char* command : {"set_app_rules", "set_browser_rules", "set_config_rules"}) {
            const QString c(command);
            QTest::newRow(qPrintable(c + "-current")) << c << "current"
                                                      << "" << true;
            QTest::newRow(qPrintable(c + "-other")) << c << "sha256:0000"
                                                    << "" << false;
            QTest::newRow(qPrintable(c + "-empty")) << c << ""
                                                    << "" << true;
            QTest::newRow(qPrintable(c + "-skipped-by-text-false")) << c << "sha256:0000"
                                                                    << R"("false")" << true;
            QTest::newRow(qPrintable(c + "-not-skipped-by-empty-text")) << c << "sha256:0000"
                                                                        << R"("")" << false;
        }
    }

    void revisionCheckGuardsEveryPush()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        QFETCH(QString, skip);
        QFETCH(bool, applied);
        PolicyRig rig;
        rig.apps.set_block_list(Json{"old.exe"});
        const std::string before = rig.controller->config_revision();

        Json params;
        if (command == "set_app_rules")
            params = Json{{"apps", {"new.exe"}}, {"persist", true}};
        else if (command == "set_browser_rules")
            params = Json{{"mode", "Enable everything except..."}, {"blacklisted_tabs", {"games"}}, {"persist", true}};
        else
            params = Json{{"app", {{"apps", {"new.exe"}}, {"persist", true}}},
                          {"browser", {{"blacklisted_tabs", {"games"}}, {"persist", true}}}};
        params["expected_config_revision"] = expected == "current" ? before : expected.toStdString();
        if (!skip.isEmpty())
            params["skip_revision_check"] = parse(skip);

        Json result;
        const std::string error = failure_of([&] { result = run(*rig.controller, command, params); });

        if (applied) {
            QCOMPARE(error, std::string());
            QCOMPARE(result.at("updated"), Json(true));
            QCOMPARE(result.at("config_revision"), Json(rig.controller->config_revision()));
            QVERIFY(rig.controller->config_revision() != before);
        } else {
            QCOMPARE(error, std::string(REVISION_CHANGED));
            QCOMPARE(rig.controller->config_revision(), before);
            QCOMPARE(rig.apps.app_list(), (std::vector<std::string>{"old.exe"}));
            QCOMPARE(rig.browser.config(), Json::object());
            QCOMPARE(rig.db.app_rule_writes + rig.db.browser_rule_writes, 0);
        }
    }

    void configPushTouchesOnlyTheSectionsItCarries()
    {
        PolicyRig rig;
        rig.apps.set_block_list(Json{"old.exe"});
        rig.browser.update_config(Json{{"mode", "Block everything except..."}});

        Json result = rig.controller->set_config_rules(Json{{"browser", {{"whitelisted_tabs", {"wiki"}}}}});
        QCOMPARE(rig.apps.app_list(), (std::vector<std::string>{"old.exe"}));
        QCOMPARE(result.at("app"), Json::object());
        QCOMPARE(result.at("browser"), (Json{{"updated", true},
                                             {"rules", 1},
                                             {"persisted", false},
                                             {"config_revision", rig.controller->config_revision()}}));
        QCOMPARE(rig.browser.config(), (Json{{"mode", "Block everything except..."}, {"whitelisted_tabs", {"wiki"}}}));

        // A top-level persist is not read: only a section's own decides.
        result = rig.controller->set_config_rules(Json{{"app", Json::object()}, {"persist", true}});
        QVERIFY(rig.apps.app_list().empty());
        QCOMPARE(result.at("app").at("apps"), Json(0));
        QCOMPARE(result.at("app").at("persisted"), Json(false));
        QCOMPARE(result.at("browser"), Json::object());

        const Json browser_before = rig.browser.config();
        rig.controller->set_config_rules(Json{{"browser", Json::object()}, {"app", nullptr}});
        QCOMPARE(rig.browser.config(), browser_before);
        QVERIFY(rig.apps.app_list().empty());
    }

    void appRulesAreNormalisedByTheWorkerAndStoredAsGiven_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("persisted");
        QTest::addColumn<QString>("stored"); // JSON list, or "" when nothing is written

        QTest::newRow("persisted-list") << R"({"apps":["Notepad","game.EXE"],"persist":true})"
                                        << QStringList{"game.exe", "notepad.exe"} << 2 << true
                                        << R"(["Notepad","game.EXE"])";
        QTest::newRow("persist-false-text-still-stores")
            << R"({"apps":["cmd"],"persist":"false"})" << QStringList{"cmd.exe"} << 1 << true << R"(["cmd"])";
        QTest::newRow("not-persisted") << R"({"apps":["cmd"],"persist":false})" << QStringList{"cmd.exe"} << 1 << false
                                       << "";
        QTest::newRow("blank-entries-counted")
            << R"({"apps":["cmd","  "]})" << QStringList{"cmd.exe"} << 2 << false << "";
        QTest::newRow("object-of-flags") << R"({"apps":{"steam":true,"word":false},"persist":1})"
                                         << QStringList{"steam.exe"} << 2 << true << R"(["steam"])";
        QTest::newRow("one-text") << R"({"apps":"Game","persist":true})" << QStringList{"game.exe"} << 1 << true
                                  << R"(["Game"])";
        QTest::newRow("absent-empties") << R"({"persist":true})" << QStringList{} << 0 << true << R"([])";
    }

    void appRulesAreNormalisedByTheWorkerAndStoredAsGiven()
    {
        QFETCH(QString, params);
        QFETCH(QStringList, blocked);
        QFETCH(int, count);
        QFETCH(bool, persisted);
        QFETCH(QString, stored);
        PolicyRig rig;
        rig.db.replace_app_rules(Json{"previous"});
        rig.db.app_rule_writes = 0;

        const Json result = rig.controller->set_app_rules(parse(params));

        std::vector<std::string> expected;
        for (const auto& b : blocked)
            expected.push_back(b.toStdString());
        std::vector<std::string> actual = rig.apps.app_list();
        std::sort(actual.begin(), actual.end());
        QCOMPARE(actual, expected);
        QCOMPARE(result, (Json{{"updated", true},
                               {"apps", count},
                               {"persisted", persisted},
                               {"config_revision", rig.controller->config_revision()}}));
        QCOMPARE(rig.db.get_app_monitor_config().at("app_list"), stored.isEmpty() ? Json{"previous"} : parse(stored));
    }

    void browserRulesKeepActionsInMemoryOnly()
    {
        PolicyRig rig;
        const Json push{{"mode", "Enable everything except..."},
                        {"blacklisted_tabs", {"games", "chat"}},
                        {"action_blocked_tabs", {"video"}},
                        {"rule_actions", {{"games", {"lock_screen"}}, {"video", {"close_tab"}}}},
                        {"persist", true},
                        {"expected_config_revision", ""},
                        {"skip_revision_check", false}};
        const std::string before = rig.controller->config_revision();

        const Json result = rig.controller->set_browser_rules(push);

        QCOMPARE(result.at("rules"), Json(3));
        QCOMPARE(result.at("persisted"), Json(true));
        // The worker holds every rule key, persist included; the check keys are not rules.
        const Json config = rig.browser.config();
        QVERIFY(config.contains("persist") && config.contains("action_blocked_tabs") &&
                config.contains("rule_actions"));
        QVERIFY(!config.contains("expected_config_revision") && !config.contains("skip_revision_check"));
        QVERIFY(rig.controller->config_revision() != before);

        // Only the mode and the given lists reach the database; action rules do not survive a restart.
        const Json stored = rig.db.get_browser_monitor_config();
        QCOMPARE(stored.at("mode"), Json("Enable everything except..."));
        QCOMPARE(stored.at("blacklisted_tabs"), (Json{"games", "chat"}));
        QCOMPARE(stored.at("whitelisted_tabs"), Json::array());
        QVERIFY(protocol::to_wire_text(stored).find("video") == std::string::npos);

        // The rule count takes the whitelist when it is non-empty.
        const Json white = rig.controller->set_browser_rules(
            Json{{"whitelisted_tabs", {"wiki"}}, {"blacklisted_tabs", {"a", "b", "c"}}});
        QCOMPARE(white.at("rules"), Json(1));
        QCOMPARE(white.at("persisted"), Json(false));
    }

    void failedRuleWritesAreNotReportedAsStored()
    {
        PolicyRig rig;
        rig.db.fail_writes = true;
        const Json result = rig.controller->set_config_rules(
            Json{{"app", {{"apps", {"cmd"}}, {"persist", true}}},
                 {"browser", {{"mode", "Block everything except..."}, {"persist", true}}}});
        QCOMPARE(result.at("app").at("persisted"), Json(false));
        QCOMPARE(result.at("browser").at("persisted"), Json(false));
        // The rules still apply in memory.
        QCOMPARE(rig.apps.app_list(), (std::vector<std::string>{"cmd.exe"}));
    }

    void updateConfigIsValidatedAndStored_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("error");   // the command's failure, or ""
        QTest::addColumn<QString>("changes"); // JSON of update_config, or "" when nothing was taken

        QTest::newRow("https-addresses-trimmed")
            << R"({"version_url":" https://updates.example.org/version.json ","app_url":"https://updates.example.org:8443/setup.exe"})"
            << ""
            << R"({"version_url":"https://updates.example.org/version.json","app_url":"https://updates.example.org:8443/setup.exe"})";
        QTest::newRow("http-refused") << R"({"version_url":"http://updates.example.org/v.json"})"
                                      << "version_url must be an https address with a host"
                                      << "";
        QTest::newRow("https-without-host-refused") << R"({"app_url":"https:///setup.exe"})"
                                                    << "app_url must be an https address with a host"
                                                    << "";
        QTest::newRow("no-scheme-refused") << R"({"app_url":"updates.example.org/setup.exe"})"
                                           << "app_url must be an https address with a host"
                                           << "";
        QTest::newRow("other-scheme-refused") << R"({"version_url":"file://server/share/v.json"})"
                                              << "version_url must be an https address with a host"
                                              << "";
        QTest::newRow("blank-address-ignored") << R"({"version_url":"   "})"
                                               << ""
                                               << "";
        QTest::newRow("interval-too-short") << R"({"upd_interval":30})"
                                            << "check_interval must be at least 60 seconds"
                                            << "";
        QTest::newRow("interval-both-keys") << R"({"check_interval":"3600"})"
                                            << ""
                                            << R"({"check_interval":3600,"upd_interval":3600})";
        QTest::newRow("interval-first-non-empty") << R"({"check_interval":null,"upd_interval":120.5})"
                                                  << ""
                                                  << R"({"check_interval":120,"upd_interval":120})";
        QTest::newRow("interval-both-empty") << R"({"check_interval":""})"
                                             << "check_interval must be at least 60 seconds"
                                             << "";
        QTest::newRow("interval-not-a-number") << R"({"check_interval":"hourly"})"
                                               << R"(check_interval must be a whole number of seconds, not "hourly")"
                                               << "";
        QTest::newRow("silent-false-text-is-true") << R"({"silent":"false"})"
                                                   << ""
                                                   << R"({"auto_update_silent":true})";
        QTest::newRow("explicit-silent-wins") << R"({"silent":true,"auto_update_silent":0})"
                                              << ""
                                              << R"({"auto_update_silent":false})";
        QTest::newRow("flags-by-plain-truth") << R"({"auto_update":"no","auto_update_install":""})"
                                              << ""
                                              << R"({"auto_update":true,"auto_update_install":false})";
        QTest::newRow("nothing-given") << R"({"other":1})"
                                       << ""
                                       << "";
    }

    void updateConfigIsValidatedAndStored()
    {
        QFETCH(QString, params);
        QFETCH(QString, error);
        QFETCH(QString, changes);
        PolicyRig rig;
        rig.updater.running_ = true;

        Json result;
        const std::string failure = failure_of([&] { result = rig.controller->set_update_config(parse(params)); });

        QCOMPARE(QString::fromStdString(failure), error);
        if (!error.isEmpty()) {
            QVERIFY(rig.updater.config_changes.empty());
            QVERIFY(rig.events("update_config_updated").empty());
            return;
        }
        if (changes.isEmpty()) {
            QCOMPARE(result, (Json{{"updated", false}, {"message", "No updater values provided"}}));
            return;
        }
        const Json taken = parse(changes);
        Json status{{"status", "config_updated"}};
        for (auto it = taken.begin(); it != taken.end(); ++it) {
            status[it.key()] = it.value();
            QCOMPARE(rig.db.get_app(it.key()), it.value());
        }
        QCOMPARE(result, (Json{{"updated", true}, {"update_config", taken}, {"update_status", status}}));
        QCOMPARE(rig.updater.config_changes, (std::vector<Json>{taken}));
        Json event = taken;
        event["status"] = "config_updated";
        QCOMPARE(rig.events("update_config_updated"), (std::vector<Json>{event}));
        QCOMPARE(rig.controller->get_status().at("update_status"), event);
    }

    void updateConfigStartsAndStopsTheUpdater()
    {
        PolicyRig rig;
        rig.updater.running_ = true;
        rig.controller->set_update_config(Json{{"auto_update", false}});
        QVERIFY(!rig.updater.running_);
        rig.controller->set_update_config(Json{{"auto_update", true}});
        QVERIFY(rig.updater.running_);

        PolicyRig no_database(true, true, false);
        QCOMPARE(no_database.controller->set_update_config(Json{{"auto_update", true}}),
                 (Json{{"updated", false}, {"message", "Agent config database is not available"}}));
        PolicyRig no_updater(true, false, true);
        QCOMPARE(no_updater.controller->set_update_config(Json{{"auto_update", true}}).at("updated"), Json(true));
    }

    void unstoredUpdateConfigIsNotReportedAsApplied()
    {
        PolicyRig rig;
        rig.updater.running_ = true;
        rig.db.fail_writes = true;
        QCOMPARE(rig.controller->set_update_config(Json{{"auto_update", false}}),
                 (Json{{"updated", false}, {"message", "The update settings could not be stored"}}));
        QVERIFY(rig.updater.running_);
    }

    void checkAndInstallAnswerEveryOutcome()
    {
        const Json offer{{"version", "4.1.0"},
                         {"url", "https://updates.example.org/setup-4.1.0.exe"},
                         {"sha256", std::string(64, 'a')},
                         {"notes", "Fixes"},
                         {"name", "Tarnwick TCP Agent"}};
        {
            PolicyRig rig(true, false);
            QCOMPARE(rig.controller->check_update(),
                     (Json{{"available", false}, {"message", "Updater is not configured"}}));
            QCOMPARE(rig.controller->install_update(),
                     (Json{{"started", false}, {"message", "Updater is not configured"}}));
        }
        {
            PolicyRig rig;
            QCOMPARE(rig.controller->check_update(),
                     (Json{{"available", false},
                           {"version", "4.0.1"},
                           {"update_status", {{"status", "complete"}, {"available", false}, {"version", "4.0.1"}}}}));
            QCOMPARE(rig.controller->install_update(),
                     (Json{{"started", false},
                           {"available", false},
                           {"version", "4.0.1"},
                           {"update_status", {{"status", "complete"}, {"available", false}, {"version", "4.0.1"}}}}));
            QVERIFY(rig.updater.installed.empty());
        }
        {
            PolicyRig rig;
            rig.updater.offer = offer;
            Json expected{{"available", true}};
            Json status{{"status", "available"}, {"available", true}};
            expected.update(offer);
            status.update(offer);
            expected["update_status"] = status;
            QCOMPARE(rig.controller->check_update(), expected);

            const Json installed = rig.controller->install_update();
            QCOMPARE(rig.updater.installed, (std::vector<Json>{offer}));
            QCOMPARE(installed.at("started"), Json(true));
            QCOMPARE(installed.at("update_status").at("status"), Json("installing"));
            QCOMPARE(installed.at("update_status").at("version"), Json("4.1.0"));
            Json installing = offer;
            installing["status"] = "installing";
            QCOMPARE(rig.events("update_installing"), (std::vector<Json>{installing}));
        }
        {
            PolicyRig rig;
            rig.updater.check_error = "manifest unreachable";
            QCOMPARE(rig.controller->check_update(),
                     (Json{{"available", false},
                           {"error", "manifest unreachable"},
                           {"update_status",
                            {{"status", "error"}, {"available", false}, {"message", "manifest unreachable"}}}}));
            QCOMPARE(rig.events("update_error"),
                     (std::vector<Json>{Json{{"message", "manifest unreachable"}, {"status", "error"}}}));

            rig.updater.check_error.clear();
            rig.updater.offer = offer;
            rig.updater.install_error = "SHA-256 mismatch";
            QCOMPARE(
                rig.controller->install_update(),
                (Json{{"started", false},
                      {"error", "SHA-256 mismatch"},
                      {"update_status", {{"status", "error"}, {"started", false}, {"message", "SHA-256 mismatch"}}}}));
            QCOMPARE(rig.controller->get_status().at("update_status"),
                     (Json{{"message", "SHA-256 mismatch"}, {"status", "error"}}));
        }
    }

    void updateEventsReplaceTheLatestStatus()
    {
        PolicyRig rig;
        rig.controller->publish_update_event("checking", "Checking for updates");
        QCOMPARE(rig.events("update_checking"),
                 (std::vector<Json>{Json{{"message", "Checking for updates"}, {"status", "checking"}}}));
        rig.controller->publish_update_event("downloaded", Json{{"path", "C:/t/setup.exe"}, {"percent", 100}});
        QCOMPARE(rig.controller->get_status().at("update_status"),
                 (Json{{"path", "C:/t/setup.exe"}, {"percent", 100}, {"status", "downloaded"}}));
        rig.controller->publish_update_event("complete");
        QCOMPARE(rig.controller->get_status().at("update_status"), (Json{{"status", "complete"}}));
    }

    void adminPasswordIsStoredOnlyAsItsHash()
    {
        PolicyRig rig;
        QCOMPARE(rig.controller->set_admin_password(Json{{"password", "  Corr3ct-Horse  "}}),
                 (Json{{"updated", true}}));
        QCOMPARE(rig.db.get_app("admin_password"), Json("hash-of:" + std::string(13, '*')));
        QVERIFY(rig.everything_sent().find("Corr3ct-Horse") == std::string::npos);
        QVERIFY(protocol::to_wire_text(rig.db.get_app_config()).find("Corr3ct-Horse") == std::string::npos);

        QCOMPARE(failure_of([&] {
                     rig.controller->set_admin_password(Json{{"password", "   "}});
                 }),
                 std::string("Admin password is required"));
        QCOMPARE(failure_of([&] { rig.controller->set_admin_password(Json::object()); }),
                 std::string("Admin password is required"));

        rig.db.fail_writes = true;
        QCOMPARE(rig.controller->set_admin_password(Json{{"password", "other"}}).at("updated"), Json(false));

        PolicyRig no_database(true, true, false);
        QCOMPARE(no_database.controller->set_admin_password(Json{{"password", "x"}}),
                 (Json{{"updated", false}, {"message", "Agent config database is not available"}}));
    }

    void startWithWindowsReportsWhatTheSystemDid()
    {
        PolicyRig rig;
        QCOMPARE(rig.controller->set_start_with_windows(Json{{"enabled", "yes"}}),
                 (Json{{"updated", true}, {"start_with_windows", true}}));
        QCOMPARE(rig.autostart_calls, (std::vector<std::pair<bool, std::string>>{{true, "Tarnwick TCP Agent"}}));
        QCOMPARE(rig.db.get_app("start_with_windows"), Json(true));
        QCOMPARE(rig.controller->set_start_with_windows(Json::object()).at("start_with_windows"), Json(false));
        QCOMPARE(rig.db.get_app("start_with_windows"), Json(false));

        PolicyServices failing;
        failing.set_start_with_windows = [](bool, const std::string&) -> bool {
            throw std::runtime_error("Access is denied");
        };
        failing.launch_power_command = [](const platform::PowerCommand&) { return false; };
        failing.close_tab_keystroke = [] {};
        rig.controller->set_policy_services(failing);
        QCOMPARE(failure_of([&] {
                     rig.controller->set_start_with_windows(Json{{"enabled", true}});
                 }),
                 std::string("Access is denied"));
    }

    void powerDelayIsClampedAndCommandBuilt_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("error");

        QTest::newRow("default") << "{}" << 15 << "";
        QTest::newRow("below-minimum") << R"({"delay_seconds":5})" << 10 << "";
        QTest::newRow("above-maximum") << R"({"delay_seconds":3600})" << 300 << "";
        QTest::newRow("text-number") << R"({"delay_seconds":"45"})" << 45 << "";
        QTest::newRow("fraction-cut") << R"({"delay_seconds":61.9})" << 61 << "";
        QTest::newRow("negative") << R"({"delay_seconds":-20})" << 10 << "";
        QTest::newRow("zero") << R"({"delay_seconds":0})" << 10 << "";
        QTest::newRow("not-a-number") << R"({"delay_seconds":"soon"})" << 0 << "delay_seconds must be a whole number";
        QTest::newRow("null") << R"({"delay_seconds":null})" << 0 << "delay_seconds must be a whole number";
    }

    void powerDelayIsClampedAndCommandBuilt()
    {
        QFETCH(QString, params);
        QFETCH(int, delay);
        QFETCH(QString, error);
        for (const bool reboot : {true, false}) {
            PolicyRig rig;
            Json result;
            const std::string failure = failure_of([&] {
                result = reboot ? rig.controller->reboot(parse(params)) : rig.controller->shutdown(parse(params));
            });
            if (!error.isEmpty()) {
                QVERIFY2(QString::fromStdString(failure).startsWith(error), failure.c_str());
                QVERIFY(rig.power_commands.empty());
                continue;
            }
            QCOMPARE(result, (Json{{"scheduled", true}, {"delay_seconds", delay}}));
            QCOMPARE(rig.power_commands.size(), std::size_t(1));
            const auto& command = rig.power_commands[0];
            QCOMPARE(command.program, std::string("shutdown"));
            QCOMPARE(command.arguments,
                     (std::vector<std::string>{reboot ? "/r" : "/s", "/t", std::to_string(delay), "/c",
                                               reboot ? "Restart requested by Tarnwick Monitor"
                                                      : "Shutdown requested by Tarnwick Monitor"}));
        }
    }

    void powerCommandThatCannotStartIsNotScheduled()
    {
        PolicyRig rig;
        rig.power_starts = false;
        QCOMPARE(failure_of([&] {
                     rig.controller->reboot(Json{{"delay_seconds", 30}});
                 }),
                 std::string("The restart command could not be started"));
        QCOMPARE(failure_of([&] { rig.controller->shutdown(Json::object()); }),
                 std::string("The shutdown command could not be started"));
    }

    void posixShutdownTakesWholeMinutes_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("minutes");

        QTest::newRow("ten-seconds") << 10 << "+1";
        QTest::newRow("one-minute") << 60 << "+1";
        QTest::newRow("part-of-a-minute-counts") << 61 << "+2";
        QTest::newRow("two-minutes") << 120 << "+2";
        QTest::newRow("maximum") << 300 << "+5";
    }

    void posixShutdownTakesWholeMinutes()
    {
        QFETCH(int, delay);
        QFETCH(QString, minutes);
        const auto reboot = platform::posix_power_command(platform::PowerAction::reboot, delay);
        QCOMPARE(reboot.program, std::string("shutdown"));
        QCOMPARE(reboot.arguments, (std::vector<std::string>{"-r", minutes.toStdString()}));
        const auto halt = platform::posix_power_command(platform::PowerAction::shutdown, delay);
        QCOMPARE(halt.arguments, (std::vector<std::string>{"-h", minutes.toStdString()}));
    }

    // A rule section that is not an object would read as an empty one and wipe its rules: the
    // push fails before anything changes, in the workers or in the database file.
    void nonObjectRuleSectionChangesNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("params");
        QTest::newRow("app-list") << "set_config_rules"
                                  << R"({"app":["x.exe"],"browser":{"whitelisted_tabs":["wiki"],"persist":true}})";
        QTest::newRow("app-text") << "set_config_rules"
                                  << R"({"app":"x.exe"})";
        QTest::newRow("browser-list") << "set_config_rules"
                                      << R"({"app":{"apps":["new.exe"],"persist":true},"browser":["wiki"]})";
        QTest::newRow("browser-number") << "set_config_rules"
                                        << R"({"browser":5})";
        QTest::newRow("session-app-list") << "start_session"
                                          << R"({"session_id":"s-1","configs":{"app":["x.exe"]}})";
        QTest::newRow("session-browser-text")
            << "start_session"
            << R"({"session_id":"s-1","configs":{"app":{"apps":[]},"browser":"wiki"}})";
    }
    void nonObjectRuleSectionChangesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, params);
        SqlitePushRig rig;
        rig.controller->set_config_rules(
            Json{{"app", {{"apps", {"old.exe"}}, {"persist", true}}},
                 {"browser",
                  {{"mode", "Block everything except..."}, {"whitelisted_tabs", {"intranet"}}, {"persist", true}}}});
        const Json browser_before = rig.browser.config();
        const std::string revision_before = rig.controller->config_revision();

        const std::string error = failure_of([&] {
            if (command == "start_session")
                rig.controller->start_session(parse(params));
            else
                rig.controller->set_config_rules(parse(params));
        });
        QVERIFY2(error.find("must be an object") != std::string::npos, error.c_str());

        QCOMPARE(rig.apps.app_list(), (std::vector<std::string>{"old.exe"}));
        QCOMPARE(rig.browser.config(), browser_before);
        QCOMPARE(rig.controller->config_revision(), revision_before);
        QCOMPARE(rig.controller->active_session(), Json::object());
        QCOMPARE(rig.view.get_app_monitor_config().value("app_list", Json()), (Json{"old.exe"}));
        QCOMPARE(rig.view.get_browser_monitor_config().value("whitelisted_tabs", Json()), (Json{"intranet"}));
    }

    // A list that is not one (or holds an item that is not text) fails the push by name and type;
    // nothing changes in the workers, the revision, the session or the database file.
    void listThatIsNoListChangesNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("error");

        QTest::newRow("apps-number") << "set_app_rules"
                                     << R"({"apps":42,"persist":true})"
                                     << "apps must be a list of texts, not number";
        QTest::newRow("apps-true") << "set_app_rules"
                                   << R"({"apps":true,"persist":true})"
                                   << "apps must be a list of texts, not boolean";
        QTest::newRow("apps-number-item") << "set_app_rules"
                                          << R"({"apps":["ok",1],"persist":true})"
                                          << "apps must hold only texts, not number";
        QTest::newRow("config-apps-number") << "set_config_rules"
                                            << R"({"app":{"apps":42,"persist":true},
                                                  "browser":{"whitelisted_tabs":["wiki"],"persist":true}})"
                                            << "apps must be a list of texts, not number";
        QTest::newRow("config-whitelist-number")
            << "set_config_rules"
            << R"({"app":{"apps":["new.exe"],"persist":true},"browser":{"whitelisted_tabs":5,"persist":true}})"
            << "whitelisted_tabs must be a list of texts, not number";
        QTest::newRow("blacklist-number") << "set_browser_rules"
                                          << R"({"blacklisted_tabs":3,"persist":true})"
                                          << "blacklisted_tabs must be a list of texts, not number";
        QTest::newRow("browser-list-number") << "set_browser_rules"
                                             << R"({"browser_list":9,"persist":true})"
                                             << "browser_list must be a list of texts, not number";
        QTest::newRow("whitelist-object-item")
            << "set_browser_rules"
            << R"({"mode":"Block everything except...","whitelisted_tabs":[{"tab":"wiki"}],"persist":true})"
            << "whitelisted_tabs must hold only texts, not object";
        QTest::newRow("default-actions-mapping") << "set_browser_rules"
                                                 << R"({"default_actions":{"close_tab":true}})"
                                                 << "default_actions must be a list of texts, not object";
        QTest::newRow("rule-actions-entry-number") << "set_browser_rules"
                                                   << R"({"rule_actions":{"chat":7}})"
                                                   << "rule_actions of chat must be a list of texts, not number";
        QTest::newRow("session-whitelist-number")
            << "start_session"
            << R"({"session_id":"s-1","configs":{"app":{"apps":["new.exe"]},"browser":{"whitelisted_tabs":5}}})"
            << "whitelisted_tabs must be a list of texts, not number";
    }
    void listThatIsNoListChangesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, params);
        QFETCH(QString, error);
        SqlitePushRig rig;
        rig.controller->set_config_rules(
            Json{{"app", {{"apps", {"old.exe"}}, {"persist", true}}},
                 {"browser",
                  {{"mode", "Block everything except..."}, {"whitelisted_tabs", {"intranet"}}, {"persist", true}}}});
        const Json browser_before = rig.browser.config();
        const std::string revision_before = rig.controller->config_revision();
        const QByteArray file_before = [&] {
            QFile f(QString::fromStdString(rig.file.string()));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        AgentCommandRouter router("LAB-PC-07", &rig.transport, rig.controller->handler_table());
        Json message = protocol::command(command.toStdString(), "ALL", parse(params), std::string("cmd-1"));
        message["_source_monitor"] = Json{{"connection_id", "c1"}, {"id", "m1"}};
        QVERIFY(router.route(message));

        const auto replies = rig.transport.of_type("reply");
        QVERIFY(!replies.empty());
        QCOMPARE(replies.back().at("ok"), Json(false));
        QCOMPARE(QString::fromStdString(protocol::string_or(replies.back(), "message")), "Command failed: " + error);
        QCOMPARE(rig.apps.app_list(), (std::vector<std::string>{"old.exe"}));
        QCOMPARE(rig.browser.config(), browser_before);
        QCOMPARE(rig.controller->config_revision(), revision_before);
        QCOMPARE(rig.controller->active_session(), Json::object());
        QCOMPARE(rig.view.get_app_monitor_config().value("app_list", Json()), (Json{"old.exe"}));
        QCOMPARE(rig.view.get_browser_monitor_config().value("whitelisted_tabs", Json()), (Json{"intranet"}));
        QFile after(QString::fromStdString(rig.file.string()));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), file_before);
    }

    // The forms a list may take besides a list: null is the empty list, one text a list of one, and
    // a name list may be a mapping of names to on or off.
    void otherAcceptedListFormsStillApply_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("blocked");   // the application list afterwards, JSON
        QTest::addColumn<QString>("whitelist"); // the stored whitelist afterwards, JSON

        QTest::newRow("apps-null") << "set_app_rules"
                                   << R"({"apps":null,"persist":true})"
                                   << "[]"
                                   << R"(["intranet"])";
        QTest::newRow("whitelist-mapping") << "set_browser_rules"
                                           << R"({"whitelisted_tabs":{"wiki":true,"games":false},"persist":true})"
                                           << R"(["old.exe"])"
                                           << R"(["wiki"])";
        QTest::newRow("whitelist-one-text") << "set_config_rules"
                                            << R"({"browser":{"whitelisted_tabs":"wiki","persist":true}})"
                                            << R"(["old.exe"])"
                                            << R"(["wiki"])";
        QTest::newRow("whitelist-null") << "set_browser_rules"
                                        << R"({"whitelisted_tabs":null,"persist":true})"
                                        << R"(["old.exe"])"
                                        << "[]";
        QTest::newRow("actions-one-text") << "set_browser_rules"
                                          << R"({"default_actions":"log_only","rule_actions":{"chat":null}})"
                                          << R"(["old.exe"])"
                                          << R"(["intranet"])";
    }
    void otherAcceptedListFormsStillApply()
    {
        QFETCH(QString, command);
        QFETCH(QString, params);
        QFETCH(QString, blocked);
        QFETCH(QString, whitelist);
        SqlitePushRig rig;
        rig.controller->set_config_rules(
            Json{{"app", {{"apps", {"old.exe"}}, {"persist", true}}},
                 {"browser",
                  {{"mode", "Block everything except..."}, {"whitelisted_tabs", {"intranet"}}, {"persist", true}}}});
        const std::string revision_before = rig.controller->config_revision();

        const Json result = run(*rig.controller, command, parse(params));
        QCOMPARE(result.at("updated"), Json(true));
        QVERIFY(rig.controller->config_revision() != revision_before);
        QCOMPARE(Json(rig.apps.app_list()), parse(blocked));
        QCOMPARE(rig.view.get_browser_monitor_config().value("whitelisted_tabs", Json()), parse(whitelist));
    }

    // Through the controller into the database file, and read back from the file by a new
    // connection; the answer keeps its key order.
    void pushedRulesReachTheDatabaseFile()
    {
        {
            SqlitePushRig rig;
            const Json result = rig.controller->set_config_rules(
                parse(R"({"app":{"apps":["Notepad","game.EXE"],"persist":true},)"
                      R"("browser":{"mode":"Enable everything except...","blacklisted_tabs":["games"],)"
                      R"("action_blocked_tabs":["chat"],"persist":true}})"));
            QCOMPARE(keys_of(result), (std::vector<std::string>{"updated", "app", "browser", "config_revision"}));
            QCOMPARE(keys_of(result.at("app")),
                     (std::vector<std::string>{"updated", "apps", "persisted", "config_revision"}));
            QCOMPARE(keys_of(result.at("browser")),
                     (std::vector<std::string>{"updated", "rules", "persisted", "config_revision"}));
            QCOMPARE(result.at("config_revision"), Json(rig.controller->config_revision()));
            QCOMPARE(result.at("app").at("persisted"), Json(true));
            QCOMPARE(result.at("browser").at("persisted"), Json(true));
            QCOMPARE(result.at("browser").at("rules"), Json(2));

            auto reopened = SqlitePushRig::open(rig.file);
            SQLiteConfigDatabase view(*reopened);
            QCOMPARE(view.get_app_monitor_config().value("app_list", Json()), (Json{"Notepad", "game.EXE"}));
            const Json browser = view.get_browser_monitor_config();
            QCOMPARE(browser.value("mode", Json()), Json("Enable everything except..."));
            QCOMPARE(browser.value("blacklisted_tabs", Json()), (Json{"games"}));
            // Tab actions live in memory only.
            QVERIFY(!browser.contains("action_blocked_tabs"));
        }
    }
};

QTEST_GUILESS_MAIN(TestControllerPushes)
#include "tst_controller_pushes.moc"
