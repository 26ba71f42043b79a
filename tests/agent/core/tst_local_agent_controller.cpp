#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/json_compare.h"

#include <set>
#include <thread>

#include "agent/core/agent_command_router.h"
#include "agent/core/command_catalogue.h"
#include "agent/core/config_revision.h"
#include "agent/core/focused_application.h"
#include "agent/core/local_agent_controller.h"
#include "platform/crypto.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "tests/agent/core/fakes/fake_config_database.h"
#include "tests/agent/core/fakes/fake_transport.h"
#include "tests/agent/core/fakes/fake_workers.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;
using tarnwick::test::ManualClock;
namespace protocol = tarnwick::protocol;
namespace platform = tarnwick::platform;

Q_DECLARE_METATYPE(std::string)

namespace {
// Expected JSON texts are written with single quotes for readability.
inline std::string q(const char* text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\'')
            c = '"';
    return s;
}

const char* const REVISION_ALL_OFF = "sha256:98e25a9c988d07bb5b42297b17f692fc5a4074d8b96366cf58eebf748f24029b";
const char* const REVISION_CAFE = "sha256:966885bbdccf7b0ea41dc362c95c6fe9bf152d650d64a349c97f0684b39214f5";

std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The controller with its families' state set directly, so tests can hold locks and sessions
// without going through the commands that build them.
class OpenController : public LocalAgentController {
public:
    using LocalAgentController::LocalAgentController;
    void hold_lock(const std::string& source, const Json& entry) { locks().hold_entry(source, entry); }
    void set_update_status(const Json& status)
    {
        updates().publish_update_event(protocol::string_or(status, "status"), status);
    }
    void set_receipt(const Json& receipt) { files().record_receipt(receipt); }
    void set_session(const Json& session) { sessions().hold_session(session); }
};

struct Rig {
    FakeTransport transport;
    FakeUsbWorker usb;
    FakeAppWorker apps;
    FakeBrowserWorker browser;
    FakeLockScreen lock_screen{"configured-pass"};
    FakeUpdater updater;
    InMemoryConfigDatabase db;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    platform::ForegroundWindow window;
    Json presence = Json{
        {"idle_seconds", 12}, {"idle_threshold_seconds", 120}, {"session_locked", false}, {"likely_present", true}};
    std::unique_ptr<OpenController> controller;

    explicit Rig(bool with_database = true)
    {
        ControllerCollaborators c;
        c.transport = &transport;
        c.usb = &usb;
        c.appmonitor = &apps;
        c.browser = &browser;
        c.blockscreen = &lock_screen;
        c.updater = &updater;
        c.cfgsql = with_database ? &db : nullptr;
        c.clock = clock;
        c.presence = [this] { return presence; };
        c.foreground_window = [this] { return window; };
        controller = std::make_unique<OpenController>("LAB-PC-07", std::move(c));
    }
};

const std::vector<std::string> STATE_KEYS = {"pc_name",
                                             "usb_monitor",
                                             "tarnwick",
                                             "app_monitor",
                                             "app_monitor_enabled",
                                             "browser_monitor",
                                             "browser_monitor_enabled",
                                             "blockscreen_visible",
                                             "lock_reasons",
                                             "transport",
                                             "focused_app",
                                             "focused_window",
                                             "focused_app_path",
                                             "focused_app_icon",
                                             "focused_app_signature",
                                             "update_status",
                                             "presence",
                                             "idle_seconds",
                                             "session_locked",
                                             "likely_present",
                                             "config_revision",
                                             "latest_file_receipt"};

const std::vector<std::string> HEARTBEAT_KEYS = {
    "focused_app",         "focused_window", "focused_app_path", "focused_app_icon",   "focused_app_signature",
    "blockscreen_visible", "lock_reasons",   "update_status",    "presence",           "idle_seconds",
    "session_locked",      "likely_present", "config_revision",  "latest_file_receipt"};

} // namespace

class TestLocalAgentController : public QObject {
    Q_OBJECT

private slots:
    void handlerTableCoversEveryHandlerKey()
    {
        Rig rig;
        const HandlerTable table = rig.controller->handler_table();
        std::set<std::string> keys;
        for (const auto& [key, handler] : table) {
            QVERIFY(handler);
            keys.insert(key);
        }
        const auto expected = handler_keys();
        QCOMPARE(keys, std::set<std::string>(expected.begin(), expected.end()));
    }

    void stateDocumentKeysAndValues()
    {
        Rig rig;
        rig.usb.activated_ = true;
        rig.apps.running_ = false;
        rig.apps.enabled_ = true;
        rig.browser.enabled_ = false;
        const Json doc = rig.controller->get_status();
        QCOMPARE(keys_of(doc), STATE_KEYS);
        QCOMPARE(doc["pc_name"].get<std::string>(), std::string("LAB-PC-07"));
        QCOMPARE(doc["usb_monitor"].get<bool>(), true);
        QCOMPARE(doc["tarnwick"].get<bool>(), true);
        QCOMPARE(doc["app_monitor"].get<bool>(), false);
        QCOMPARE(doc["app_monitor_enabled"].get<bool>(), true);
        QCOMPARE(doc["browser_monitor"].get<bool>(), true);
        QCOMPARE(doc["browser_monitor_enabled"].get<bool>(), false);
        QCOMPARE(doc["blockscreen_visible"].get<bool>(), false);
        QCOMPARE(doc["lock_reasons"], Json::array());
        QCOMPARE(doc["transport"].get<std::string>(), std::string("tcp"));
        QCOMPARE(doc["update_status"], Json::object());
        QCOMPARE(doc["latest_file_receipt"], Json::object());
        QCOMPARE(doc["presence"], rig.presence);
        QCOMPARE(doc["idle_seconds"], Json(12));
        QCOMPARE(doc["session_locked"], Json(false));
        QCOMPARE(doc["likely_present"], Json(true));
        QCOMPARE(doc["config_revision"].get<std::string>(), rig.controller->config_revision());
        QVERIFY(!doc.contains("session"));
    }

    void heartbeatStateKeys()
    {
        Rig rig;
        const Json beat = rig.controller->heartbeat_state();
        QCOMPARE(keys_of(beat), HEARTBEAT_KEYS);
        // Same values as the full document for every shared key.
        const Json doc = rig.controller->get_status();
        for (const auto& key : HEARTBEAT_KEYS)
            QCOMPARE(beat[key], doc[key]);
    }

    void lockReasonsFollowTheStackAndPasswordsNeverShow()
    {
        Rig rig;
        rig.controller->hold_lock("manual", Json{{"lock_source", "manual"},
                                                 {"title", "PC Access Locked"},
                                                 {"password_required", true},
                                                 {"password", "hunter2-secret"},
                                                 {"countdown", 3}});
        rig.controller->hold_lock("usb", Json{{"lock_source", "usb"},
                                              {"password", "configured-pass"},
                                              {"password_required", true},
                                              {"countdown", 0}});
        rig.controller->set_session(Json{{"session_id", "s-1"}, {"duration_seconds", 600}});
        const Json doc = rig.controller->get_status();
        QCOMPARE(doc["lock_reasons"], (Json{"manual", "usb"}));
        QCOMPARE(doc["blockscreen_visible"].get<bool>(), true);

        AgentCommandRouter router("LAB-PC-07", &rig.transport, rig.controller->handler_table(), rig.clock);
        Json cmd = protocol::command("get_status", "ALL");
        cmd["_source_monitor"] = Json{{"connection_id", "c1"}, {"id", "m1"}};
        QVERIFY(router.route(cmd));
        rig.controller->publish_status();
        std::string everything =
            protocol::to_wire_text(doc) + protocol::to_wire_text(rig.controller->heartbeat_state());
        const auto sent = rig.transport.sent();
        QCOMPARE(sent.size(), std::size_t(4));
        for (const auto& s : sent)
            everything += protocol::to_wire_text(s.message);
        QVERIFY(everything.find("hunter2-secret") == std::string::npos);
        QVERIFY(everything.find("configured-pass") == std::string::npos);
    }

    // Through the real operations: every password stays out of replies, events and documents.
    void passwordsNeverLeaveThroughCommands()
    {
        Rig rig;
        AgentCommandRouter router("LAB-PC-07", &rig.transport, rig.controller->handler_table(), rig.clock);
        const Json source = Json{{"connection_id", "c1"}, {"id", "m1"}, {"name", "Console"}};
        auto send = [&](const std::string& name, const Json& params) {
            Json cmd = protocol::command(name, "ALL", params);
            cmd["_source_monitor"] = source;
            QVERIFY(router.route(cmd));
        };
        send("lock_screen", Json{{"lock_source", "manual"}, {"password", "pw-lock-1"}, {"password_required", true}});
        send("set_admin_password", Json{{"password", "pw-admin-2"}});
        rig.controller->usb_inserted(Json{{"source", "event"}, {"drive", "E:\\"}});
        send("get_status", Json::object());
        send("get_config", Json::object());
        send("unlock_screen", Json{{"lock_source", "usb"}});

        std::string everything = protocol::to_wire_text(rig.controller->get_status()) +
                                 protocol::to_wire_text(rig.controller->heartbeat_state());
        const auto sent = rig.transport.sent();
        QVERIFY(sent.size() > 10);
        for (const auto& s : sent)
            everything += protocol::to_wire_text(s.message);
        for (const char* secret : {"pw-lock-1", "pw-admin-2", "configured-pass"})
            QVERIFY2(everything.find(secret) == std::string::npos, secret);
        QCOMPARE(rig.controller->get_status()["lock_reasons"], (Json{"manual"}));
    }

    void activeSessionAppearsWithActiveAndRemainingSeconds()
    {
        Rig rig;
        rig.controller->set_session(Json{{"session_id", "s-1"}, {"session_name", "Exam"}, {"duration_seconds", 600}});
        const Json doc = rig.controller->get_status();
        QVERIFY(doc.contains("session"));
        QCOMPARE(keys_of(doc).back(), std::string("session"));
        QCOMPARE(doc["session"]["session_name"].get<std::string>(), std::string("Exam"));
        QCOMPARE(doc["session"]["active"].get<bool>(), true);
        QVERIFY(doc["session"]["remaining_seconds"].is_number_integer());
        QCOMPARE(keys_of(rig.controller->heartbeat_state()).back(), std::string("session"));
        // The document carries a copy: the controller's own session is unchanged.
        QVERIFY(!rig.controller->active_session().contains("active"));
    }

    void updateStatusAndReceiptAreCopied()
    {
        Rig rig;
        rig.controller->set_update_status(Json{{"status", "checking"}});
        rig.controller->set_receipt(Json{{"file_id", "collect-1"}, {"state", "confirmed"}});
        const Json doc = rig.controller->get_status();
        QCOMPARE(doc["update_status"], (Json{{"status", "checking"}}));
        QCOMPARE(doc["latest_file_receipt"]["file_id"].get<std::string>(), std::string("collect-1"));
    }

    void presenceFallsBackWhenUnavailable()
    {
        ControllerCollaborators none;
        none.presence = [] { return Json("not a record"); };
        LocalAgentController bare("PC", std::move(none));
        const Json doc = bare.get_status();
        QCOMPARE(keys_of(doc), STATE_KEYS);
        QVERIFY(doc["idle_seconds"].is_null());
        QVERIFY(doc["session_locked"].is_null());
        QCOMPARE(doc["likely_present"], Json(false));
        QCOMPARE(doc["presence"]["idle_threshold_seconds"], Json(120));
        // Missing workers read as switched off.
        QCOMPARE(doc["usb_monitor"], Json(false));
        QCOMPARE(doc["tarnwick"], Json(false));
        QCOMPARE(doc["config_revision"].get<std::string>(), std::string(REVISION_ALL_OFF));

        // A failing presence source does not fail the document.
        ControllerCollaborators failing;
        failing.presence = []() -> Json { throw std::runtime_error("no input facility"); };
        LocalAgentController broken("PC", std::move(failing));
        QCOMPARE(broken.get_status()["likely_present"], Json(false));

        // Without an injected source the system's own presence record is used.
        LocalAgentController system("PC", ControllerCollaborators{});
        const Json presence = system.get_status()["presence"];
        QCOMPARE(keys_of(presence), (std::vector<std::string>{"idle_seconds", "idle_threshold_seconds",
                                                              "session_locked", "likely_present"}));
    }

    void focusedApplicationKeys_data()
    {
        QTest::addColumn<std::string>("name");
        QTest::addColumn<std::string>("title");
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("signature");
        QTest::newRow("no-window") << std::string() << std::string() << std::string() << std::string("||");
        QTest::newRow("full") << std::string("chrome.exe") << std::string("Exam - Chrome")
                              << std::string("C:\\Program Files\\Google\\chrome.exe")
                              << std::string("chrome.exe|Exam - Chrome|C:\\Program Files\\Google\\chrome.exe");
        QTest::newRow("path-hidden") << std::string("svchost.exe") << std::string("") << std::string()
                                     << std::string("svchost.exe||");
        QTest::newRow("title-with-bar") << std::string("a") << std::string("x|y") << std::string("/bin/a")
                                        << std::string("a|x|y|/bin/a");
    }
    void focusedApplicationKeys()
    {
        QFETCH(std::string, name);
        QFETCH(std::string, title);
        QFETCH(std::string, path);
        QFETCH(std::string, signature);
        Rig rig;
        rig.window.process_name = name;
        rig.window.title = title;
        rig.window.executable_path = path;
        const Json doc = rig.controller->get_status();
        QCOMPARE(doc["focused_app"].get<std::string>(), name);
        QCOMPARE(doc["focused_window"].get<std::string>(), title);
        QCOMPARE(doc["focused_app_path"].get<std::string>(), path);
        QCOMPARE(doc["focused_app_icon"].get<std::string>(), std::string());
        QCOMPARE(doc["focused_app_signature"].get<std::string>(), signature);
    }

    void focusedIconIsA32PixelPng_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("rendered");
        QTest::newRow("32") << 32 << 32 << 32 * 32 << true;
        QTest::newRow("16-scaled-up") << 16 << 16 << 16 * 16 << true;
        QTest::newRow("48-scaled-down") << 48 << 48 << 48 * 48 << true;
        QTest::newRow("pixels-missing") << 32 << 32 << 100 << false;
        QTest::newRow("no-size") << 0 << 0 << 0 << false;
        QTest::newRow("negative-size") << -4 << 8 << 0 << false;
    }
    void focusedIconIsA32PixelPng()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, pixels);
        QFETCH(bool, rendered);
        platform::ForegroundWindow window;
        window.process_name = "app";
        window.icon_width = width;
        window.icon_height = height;
        window.icon_argb.assign(static_cast<std::size_t>(pixels), 0xFF3366CCu);
        const Json doc = focused_application_document(window);
        const std::string icon = doc["focused_app_icon"].get<std::string>();
        QCOMPARE(!icon.empty(), rendered);
        if (!rendered)
            return;
        auto png = platform::base64_decode_strict(icon);
        QVERIFY(png.has_value());
        QImage image;
        QVERIFY(image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG"));
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(image.pixel(16, 16), QRgb(0xFF3366CCu));
    }

    void brokenForegroundReaderFallsBackToEmptyTexts()
    {
        ControllerCollaborators c;
        c.foreground_window = []() -> platform::ForegroundWindow { throw std::runtime_error("no display"); };
        LocalAgentController controller("PC", std::move(c));
        const Json doc = controller.get_status();
        QCOMPARE(doc["focused_app"].get<std::string>(), std::string());
        QCOMPARE(doc["focused_app_signature"].get<std::string>(), std::string("||"));
    }

    void revisionVectors_data()
    {
        QTest::addColumn<Json>("runtime");
        QTest::addColumn<std::string>("revision");
        QTest::newRow("all-off") << Json{{"tarnwick", false},
                                         {"app_monitor_enabled", false},
                                         {"browser_monitor_enabled", false},
                                         {"app", {{"apps", Json::array()}}},
                                         {"browser", Json::object()}}
                                 << std::string(REVISION_ALL_OFF);
        QTest::newRow("cafe") << Json{{"tarnwick", true},
                                      {"app_monitor_enabled", true},
                                      {"browser_monitor_enabled", false},
                                      {"app", {{"apps", {"cmd.exe", "games.exe"}}}},
                                      {"browser",
                                       {{"mode", "Block everything except..."}, {"whitelisted_tabs", {"Caf\xC3\xA9"}}}}}
                              << std::string(REVISION_CAFE);
        // Key order of the document does not matter: the canonical text sorts them.
        QTest::newRow("all-off-reordered") << Json{{"browser", Json::object()},
                                                   {"app", {{"apps", Json::array()}}},
                                                   {"browser_monitor_enabled", false},
                                                   {"tarnwick", false},
                                                   {"app_monitor_enabled", false}}
                                           << std::string(REVISION_ALL_OFF);
    }
    void revisionVectors()
    {
        QFETCH(Json, runtime);
        QFETCH(std::string, revision);
        QCOMPARE(config_revision_of(runtime), revision);
    }

    void canonicalTextEscapes()
    {
        const std::string sorted_and_escaped = "{\"a\":{\"c\":\"\\\"\\\\\\n\\t\\b\\f\\r\",\"d\":\"x/y\"},\"b\":1}";
        QCOMPARE(canonical_config_text(Json{{"b", 1}, {"a", {{"d", "x/y"}, {"c", "\"\\\n\t\b\f\r"}}}}),
                 sorted_and_escaped);
        const std::string outside_ascii = "\"\\u0001\\u007f\\u00e9\\ud83d\\ude00\"";
        QCOMPARE(canonical_config_text(Json("\x01\x7f\xC3\xA9\xF0\x9F\x98\x80")), outside_ascii);
        const std::string literals = q("{'i':-12,'n':null,'t':true}");
        QCOMPARE(canonical_config_text(Json{{"n", nullptr}, {"t", true}, {"i", -12}}), literals);
    }

    void controllerRevisionMatchesBothVectors()
    {
        Rig rig;
        QCOMPARE(rig.controller->config_revision(), std::string(REVISION_ALL_OFF));
        rig.usb.on();
        rig.apps.on();
        // Entered out of order and in capitals: the block list is normalised and sorted.
        rig.apps.set_block_list(Json{"Games", "cmd.exe"});
        rig.browser.update_config(Json{{"mode", "Block everything except..."}, {"whitelisted_tabs", {"Caf\xC3\xA9"}}});
        QCOMPARE(rig.controller->config_revision(), std::string(REVISION_CAFE));
        QCOMPARE(rig.controller->runtime_config_snapshot()["app"]["apps"], (Json{"cmd.exe", "games.exe"}));
    }

    void browserKeyAddedChangesTheRevision()
    {
        Rig rig;
        rig.browser.update_config(Json{{"mode", "Block everything except..."}});
        const std::string before = rig.controller->config_revision();
        rig.browser.update_config(Json{{"mode", "Block everything except..."}, {"persist", false}});
        QVERIFY(rig.controller->config_revision() != before);
    }

    void getConfigCarriesSnapshotAndItsRevision()
    {
        Rig rig;
        rig.db.replace_app_rules(Json{"notepad.exe"});
        rig.db.set_app("app_monitor/active", true);
        rig.apps.set_block_list(Json{"notepad"});
        const Json first = rig.controller->get_config();
        QCOMPARE(keys_of(first),
                 (std::vector<std::string>{"current_config", "config_revision", "config_snapshot_received"}));
        QCOMPARE(first["config_snapshot_received"], Json(true));
        const Json snapshot = first["current_config"];
        QCOMPARE(keys_of(snapshot), (std::vector<std::string>{"runtime", "database"}));
        QCOMPARE(keys_of(snapshot["runtime"]), (std::vector<std::string>{"tarnwick", "app_monitor_enabled",
                                                                         "browser_monitor_enabled", "app", "browser"}));
        QCOMPARE(snapshot["database"]["app"], (Json{{"app_list", {"notepad.exe"}}, {"active", true}}));
        QCOMPARE(snapshot["database"]["browser"]["mode"].get<std::string>(), std::string("Block everything except..."));
        QCOMPARE(first["config_revision"].get<std::string>(), config_revision_of(snapshot["runtime"]));
        QCOMPARE(rig.controller->config_revision(snapshot), first["config_revision"].get<std::string>());

        // Nothing changed: the same revision again, and the same one in a state document.
        const Json second = rig.controller->get_config();
        QCOMPARE(second["config_revision"], first["config_revision"]);
        QCOMPARE(rig.controller->get_status()["config_revision"], first["config_revision"]);
    }

    void snapshotDatabasePartIsEmptyWithoutAReadableDatabase_data()
    {
        QTest::addColumn<bool>("with_database");
        QTest::addColumn<bool>("failing");
        QTest::newRow("no-database") << false << false;
        QTest::newRow("failing-reads") << true << true;
    }
    void snapshotDatabasePartIsEmptyWithoutAReadableDatabase()
    {
        QFETCH(bool, with_database);
        QFETCH(bool, failing);
        Rig rig(with_database);
        rig.db.fail_reads = failing;
        const Json snapshot = rig.controller->current_config_snapshot();
        QCOMPARE(snapshot["database"], (Json{{"app", Json::object()}, {"browser", Json::object()}}));
    }

    void revisionOfASnapshotWithoutRuntimeIsThatOfAnEmptyObject()
    {
        Rig rig;
        QCOMPARE(rig.controller->config_revision(Json::object()), config_revision_of(Json::object()));
        QCOMPARE(rig.controller->config_revision(Json{{"database", Json::object()}}),
                 "sha256:" + platform::sha256_hex("{}"));
    }

    void publishStatusSendsOneStatusToEveryMonitor()
    {
        Rig rig;
        rig.controller->publish_status();
        const auto sent = rig.transport.sent();
        QCOMPARE(sent.size(), std::size_t(1));
        QVERIFY(sent[0].to_all);
        QCOMPARE(sent[0].message["type"].get<std::string>(), std::string("status"));
        QCOMPARE(sent[0].message["pc_name"].get<std::string>(), std::string("LAB-PC-07"));
        QCOMPARE(keys_of(sent[0].message["state"]), STATE_KEYS);

        // Nobody listening is not an error.
        rig.transport.accept_all_ = false;
        rig.controller->publish_status();
        LocalAgentController bare("PC", ControllerCollaborators{});
        bare.publish_status();
    }

    void stateDocumentsBuildOnManyThreadsWhileStateChanges()
    {
        Rig rig;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; !stop; ++i) {
                rig.controller->hold_lock(i % 2 ? "manual" : "usb", Json{{"lock_source", "x"}});
                rig.controller->set_receipt(Json{{"file_id", std::to_string(i)}});
                rig.apps.set_block_list(Json{"a" + std::to_string(i % 7)});
                rig.browser.update_config(Json{{"k", i}});
                i % 3 ? rig.usb.on() : rig.usb.off();
            }
        });
        std::atomic<int> good{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t)
            readers.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    Json doc = i % 2 ? rig.controller->get_status() : rig.controller->heartbeat_state();
                    if (doc["config_revision"].get<std::string>().rfind("sha256:", 0) == 0 &&
                        doc["lock_reasons"].is_array())
                        ++good;
                }
            });
        for (auto& r : readers)
            r.join();
        stop = true;
        writer.join();
        QCOMPARE(good.load(), 300);
    }

    void parameterReadersAreTheSharedOnes()
    {
        QCOMPARE(LocalAgentController::_as_bool(Json(" Yes ")), true);
        QCOMPARE(LocalAgentController::_as_bool(Json("false")), false);
        QCOMPARE(LocalAgentController::_as_int(Json("abc"), 5000), std::int64_t(5000));
        QCOMPARE(LocalAgentController::_as_int(Json(7.9), 0), std::int64_t(7));
    }
};

QTEST_GUILESS_MAIN(TestLocalAgentController)
#include "tst_local_agent_controller.moc"
