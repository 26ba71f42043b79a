#include <QTest>

#include "tests/support/json_compare.h"

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "agent/core/agent_command_router.h"
#include "agent/core/command_catalogue.h"
#include "protocol/constants.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "tests/agent/core/fakes/fake_transport.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using tarnwick::agent::testing::FakeTransport;
using tarnwick::test::ManualClock;
namespace protocol = tarnwick::protocol;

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

Json monitor(const std::string& id, const std::string& name, const std::string& connection)
{
    return Json{{"connection_id", connection}, {"id", id}, {"name", name}, {"host", "127.0.0.1"}, {"port", 50000}};
}

const Json MONITOR_A = monitor("mon-a", "Lab A console", "conn-a");
const Json MONITOR_B = monitor("mon-b", "Lab B console", "conn-b");

// A command as a transport hands it over: decoded and stamped with its connection's identity.
Json stamped(const std::string& name, const Json& source, const Json& params = nullptr)
{
    Json m = protocol::command(name, "ALL", params);
    if (!source.is_null())
        m["_source_monitor"] = source;
    return m;
}

Json only(const std::vector<Json>& messages)
{
    if (messages.size() != 1)
        throw std::runtime_error("expected one message, got " + std::to_string(messages.size()));
    return messages.front();
}

} // namespace

class TestAgentCommandRouter : public QObject {
    Q_OBJECT

private slots:
    void commandNamesMatchExactlyAfterTrimming_data()
    {
        QTest::addColumn<Json>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::string>("message");
        QTest::addColumn<std::string>("applied_command");
        QTest::newRow("exact") << Json("get_status") << true << std::string("Command applied")
                               << std::string("get_status");
        QTest::newRow("blanks-around") << Json("  get_status \t") << true << std::string("Command applied")
                                       << std::string("get_status");
        QTest::newRow("capitals") << Json("GET_STATUS") << false << std::string("Unknown command: GET_STATUS")
                                  << std::string("GET_STATUS");
        QTest::newRow("empty") << Json("") << false << std::string("Unknown command: ") << std::string();
        QTest::newRow("blank") << Json("   ") << false << std::string("Unknown command: ") << std::string();
        QTest::newRow("missing") << Json() << false << std::string("Unknown command: ") << std::string();
        QTest::newRow("number") << Json(5) << false << std::string("Unknown command: 5") << std::string("5");
        QTest::newRow("handler-key-is-not-a-command")
            << Json("restore_session") << false << std::string("Unknown command: restore_session")
            << std::string("restore_session");
        QTest::newRow("file-ack-is-not-a-command")
            << Json("file_ack") << false << std::string("Unknown command: file_ack") << std::string("file_ack");
    }
    void commandNamesMatchExactlyAfterTrimming()
    {
        QFETCH(Json, name);
        QFETCH(bool, ok);
        QFETCH(std::string, message);
        QFETCH(std::string, applied_command);
        FakeTransport transport;
        AgentCommandRouter router("LAB-PC-01", &transport);
        Json cmd = stamped("x", MONITOR_A);
        if (name.is_null())
            cmd.erase("command");
        else
            cmd["command"] = name;
        QVERIFY(router.route(cmd));

        const Json reply = only(transport.of_type("reply"));
        QCOMPARE(reply["ok"].get<bool>(), ok);
        QCOMPARE(reply["message"].get<std::string>(), message);
        QCOMPARE(reply["id"], cmd["id"]);
        QCOMPARE(reply["pc_name"].get<std::string>(), std::string("LAB-PC-01"));
        if (!ok)
            QVERIFY(!reply.contains("state"));
        const Json applied = only(transport.of_type("event"));
        QCOMPARE(applied["event"].get<std::string>(), std::string("command_applied"));
        QCOMPARE(applied["data"]["command"].get<std::string>(), applied_command);
        QCOMPARE(applied["data"]["ok"].get<bool>(), ok);
        QCOMPARE(applied["data"]["message"].get<std::string>(), message);
    }

    void everyCommandAnswersItsDefaultResultWithoutAHandler_data()
    {
        QTest::addColumn<std::string>("command");
        QTest::addColumn<std::string>("result");
        const std::pair<const char*, std::string> rows[] = {
            {"get_status", "{}"},
            {"get_config", q("{'current_config':{}}")},
            {"lock_screen", q("{'blockscreen_visible':true}")},
            {"unlock_screen", q("{'blockscreen_visible':false}")},
            {"show_status", q("{'shown':true}")},
            {"hide_status", q("{'shown':false}")},
            {"start", q("{'tarnwick':true,'browser_monitor':true,'app_monitor':true}")},
            {"stop", q("{'tarnwick':false,'browser_monitor':false,'app_monitor':false}")},
            {"set_tarnwick", q("{'tarnwick':false}")},
            {"take_screenshot", q("{'screenshot':false}")},
            {"start_screen_stream", q("{'streaming':true}")},
            {"stop_screen_stream", q("{'streaming':false}")},
            {"collect_files", q("{'collected':0}")},
            {"reboot", q("{'scheduled':false}")},
            {"shutdown", q("{'scheduled':false}")},
            {"update_session", q("{'session':{'active':true}}")},
            {"delete_files", q("{'deleted':0,'skipped':0}")},
            {"check_update", q("{'available':false}")},
            {"install_update", q("{'started':false}")},
            {"set_admin_password", q("{'updated':false}")},
            {"set_start_with_windows", q("{'updated':false}")},
            {"set_update_config", q("{'updated':false}")},
            {"set_config_rules", q("{'updated':false}")},
            {"show_status_content", q("{'shown':true}")},
            {"distribute_files", q("{'saved':0,'skipped':0}")},
            {"start_session", q("{'session':{'active':true}}")},
            {"end_session", q("{'session':{'active':false}}")},
            {"session_restore_reply", q("{'session':{'active':false}}")},
            {"set_app_rules", q("{'updated':false}")},
            {"set_browser_rules", q("{'updated':false}")},
            {"show_attendance", q("{'attendance_visible':false}")},
        };
        for (const auto& [command, result] : rows)
            QTest::newRow(command) << std::string(command) << result;
    }
    void everyCommandAnswersItsDefaultResultWithoutAHandler()
    {
        QFETCH(std::string, command);
        QFETCH(std::string, result);
        FakeTransport transport;
        AgentCommandRouter router("LAB-PC-01", &transport);
        QVERIFY(router.route(stamped(command, MONITOR_A)));
        const Json reply = only(transport.of_type("reply"));
        QVERIFY(reply["ok"].get<bool>());
        QCOMPARE(reply["message"].get<std::string>(), std::string("Command applied"));
        // Key order matters on the wire, so compare the texts.
        QCOMPARE(protocol::to_wire_text(reply["state"]), result);
        QCOMPARE(protocol::to_wire_text(only(transport.of_type("event"))["data"]["state"]), result);
        QVERIFY(router.command_locks().empty() || find_exclusive_command(command)->release == RELEASE_TTL);
    }

    void catalogueHoldsThirtyOneCommandsAndThirtyTwoHandlerKeys()
    {
        QCOMPARE(command_catalogue().size(), std::size_t(31));
        const auto keys = handler_keys();
        QCOMPARE(keys.size(), std::size_t(32));
        QCOMPARE(std::set<std::string>(keys.begin(), keys.end()).size(), std::size_t(32));
        QCOMPARE(std::string(find_catalogue_entry("session_restore_reply")->handler_key),
                 std::string("restore_session"));
        QCOMPARE(find_catalogue_entry("Get_Status"), nullptr);
    }

    void handlerResultBecomesReplyAndEventState()
    {
        FakeTransport transport;
        Json seen;
        HandlerTable handlers;
        handlers["lock_screen"] = [&seen](const Json& params) {
            seen = params;
            return Json{{"blockscreen_visible", true}, {"lock_reasons", {"manual"}}};
        };
        AgentCommandRouter router("LAB-PC-01", &transport, handlers);
        const Json cmd = stamped("lock_screen", MONITOR_A, Json{{"title", "Exam"}});
        QVERIFY(router.route(cmd));
        QCOMPARE(seen, (Json{{"title", "Exam"}}));

        const auto sent = transport.sent();
        QCOMPARE(sent.size(), std::size_t(2));
        QVERIFY(!sent[0].to_all);
        QCOMPARE(sent[0].identity, MONITOR_A);
        QCOMPARE(sent[0].message["type"].get<std::string>(), std::string("reply"));
        QVERIFY(sent[1].to_all);
        const Json data = sent[1].message["data"];
        // The command applied record, keys in order, with the public identity only.
        const std::string expected =
            std::string(q("{'command_id':'")) + cmd["id"].get<std::string>() +
            q("','command':'lock_screen','ok':true,'message':'Command applied','source_monitor':"
              "{'id':'mon-a','name':'Lab A console','host':'127.0.0.1','port':50000},"
              "'state':{'blockscreen_visible':true,'lock_reasons':['manual']}}");
        QCOMPARE(protocol::to_wire_text(data), expected);
    }

    void idsComeBackAsTheyCame_data()
    {
        QTest::addColumn<std::string>("command");
        QTest::addColumn<Json>("id");
        QTest::addColumn<bool>("ok");
        // Applied, refused as unknown and failed: every answer carries the id unchanged.
        QTest::newRow("number-applied") << std::string("get_config") << Json(17) << true;
        QTest::newRow("number-unknown") << std::string("no_such_command") << Json(18) << false;
        QTest::newRow("float-failed") << std::string("update_session") << Json(1.5) << false;
        QTest::newRow("list-applied") << std::string("get_config") << Json::array({"a", 1}) << true;
        QTest::newRow("object-applied") << std::string("get_config") << Json{{"n", 3}} << true;
        QTest::newRow("boolean-applied") << std::string("get_config") << Json(true) << true;
        QTest::newRow("text-applied") << std::string("get_config") << Json("cmd-0001") << true;
    }
    void idsComeBackAsTheyCame()
    {
        QFETCH(std::string, command);
        QFETCH(Json, id);
        QFETCH(bool, ok);
        FakeTransport transport;
        HandlerTable handlers;
        handlers["update_session"] = [](const Json&) -> Json { throw std::runtime_error("no session"); };
        AgentCommandRouter router("LAB-PC-01", &transport, handlers);
        Json cmd = stamped(command, MONITOR_A);
        cmd["id"] = id;
        QVERIFY(router.route(cmd));
        const Json reply = only(transport.of_type("reply"));
        QCOMPARE(reply.at("id"), id);
        QCOMPARE(reply.at("ok").get<bool>(), ok);
        const Json applied = only(transport.of_type("event")).at("data");
        QCOMPARE(applied.at("command_id"), id);
        QCOMPARE(applied.at("ok").get<bool>(), ok);
    }

    void nullResultLeavesStateOut()
    {
        FakeTransport transport;
        HandlerTable handlers;
        handlers["show_status"] = [](const Json&) { return Json(); };
        AgentCommandRouter router("LAB-PC-01", &transport, handlers);
        QVERIFY(router.route(stamped("show_status", MONITOR_A)));
        const Json reply = only(transport.of_type("reply"));
        QVERIFY(reply["ok"].get<bool>());
        QVERIFY(!reply.contains("state"));
        QVERIFY(!only(transport.of_type("event"))["data"].contains("state"));
    }

    void failuresBecomeCommandFailed_data()
    {
        QTest::addColumn<std::string>("command");
        QTest::addColumn<Json>("params");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<std::string>("message");
        QTest::newRow("handler-throws") << std::string("update_session") << Json::object() << true
                                        << std::string("Command failed: No active session to update");
        QTest::newRow("params-list") << std::string("lock_screen") << Json::array({1, 2}) << false
                                     << std::string("Command failed: params must be an object");
        QTest::newRow("params-text") << std::string("get_status") << Json("x") << false
                                     << std::string("Command failed: params must be an object");
        QTest::newRow("params-number-exclusive") << std::string("delete_files") << Json(3) << false
                                                 << std::string("Command failed: params must be an object");
        QTest::newRow("handler-throws-exclusive") << std::string("collect_files") << Json::object() << true
                                                  << std::string("Command failed: No active session to update");
        QTest::newRow("handler-throws-ttl") << std::string("install_update") << Json::object() << true
                                            << std::string("Command failed: No active session to update");
    }
    void failuresBecomeCommandFailed()
    {
        QFETCH(std::string, command);
        QFETCH(Json, params);
        QFETCH(bool, throws);
        QFETCH(std::string, message);
        FakeTransport transport;
        ManualClock clock;
        int calls = 0;
        HandlerTable handlers;
        const std::string key(find_catalogue_entry(command)->handler_key);
        handlers[key] = [&calls, throws](const Json&) -> Json {
            ++calls;
            if (throws)
                throw std::runtime_error("No active session to update");
            return Json::object();
        };
        AgentCommandRouter router("LAB-PC-01", &transport, handlers,
                                  std::shared_ptr<const AgentClock>(&clock, [](const AgentClock*) {}));
        Json cmd = stamped(command, MONITOR_A);
        cmd["params"] = params;
        QVERIFY(router.route(cmd));
        QCOMPARE(calls, throws ? 1 : 0);
        const Json reply = only(transport.of_type("reply"));
        QVERIFY(!reply["ok"].get<bool>());
        QCOMPARE(reply["message"].get<std::string>(), message);
        QVERIFY(!reply.contains("state"));
        const Json applied = only(transport.of_type("event"))["data"];
        QCOMPARE(applied["message"].get<std::string>(), message);
        QVERIFY(!applied.contains("state"));

        // A handler lock is gone after a failure; a ttl lock stays for its lifetime.
        const auto locks = router.command_locks();
        const ExclusiveCommand* exclusive = find_exclusive_command(command);
        if (exclusive && exclusive->release == RELEASE_TTL)
            QCOMPARE(locks.count(command), std::size_t(1));
        else
            QVERIFY(locks.empty());
        // And another monitor is not refused for a handler command.
        if (exclusive && exclusive->release == RELEASE_HANDLER) {
            transport.clear();
            Json again = stamped(command, MONITOR_B);
            again["params"] = params;
            QVERIFY(router.route(again));
            QCOMPARE(only(transport.of_type("reply"))["message"].get<std::string>(), message);
        }
    }

    void otherMessageTypesAreIgnored_data()
    {
        QTest::addColumn<Json>("message");
        QTest::newRow("status") << protocol::status("PC", Json::object());
        QTest::newRow("event") << protocol::event("PC", "x", Json::object());
        QTest::newRow("heartbeat") << protocol::heartbeat("PC", Json::object());
        QTest::newRow("hello") << protocol::hello("PC");
        QTest::newRow("reply") << protocol::reply("cmd-1", "PC", true, "ok");
        QTest::newRow("no-type") << Json{{"command", "get_status"}};
        QTest::newRow("type-not-text") << Json{{"type", 3}, {"command", "get_status"}};
        QTest::newRow("type-in-capitals") << Json{{"type", "COMMAND"}, {"command", "get_status"}};
        QTest::newRow("not-an-object") << Json::array({"command"});
        QTest::newRow("null") << Json();
    }
    void otherMessageTypesAreIgnored()
    {
        QFETCH(Json, message);
        FakeTransport transport;
        int calls = 0;
        HandlerTable handlers;
        handlers["get_status"] = [&calls](const Json&) {
            ++calls;
            return Json::object();
        };
        AgentCommandRouter router("PC", &transport, handlers);
        QVERIFY(!router.route(message));
        QVERIFY(transport.sent().empty());
        QCOMPARE(calls, 0);
    }

    void fileAckGoesToItsHandlerWithoutAnAnswer()
    {
        FakeTransport transport;
        Json seen;
        HandlerTable handlers;
        handlers["file_ack"] = [&seen](const Json& message) {
            seen = message;
            return Json{{"recorded", true}};
        };
        AgentCommandRouter router("PC", &transport, handlers);
        Json ack = protocol::file_ack("console", "collect-1", true, "a.txt", 3, "abc");
        ack["_source_monitor"] = MONITOR_A;
        QVERIFY(router.route(ack));
        QCOMPARE(seen, ack);
        QVERIFY(transport.sent().empty());

        // A failing acknowledgement handler drops only that acknowledgement.
        handlers["file_ack"] = [](const Json&) -> Json { throw std::runtime_error("bad receipt"); };
        AgentCommandRouter failing("PC", &transport, handlers);
        QVERIFY(failing.route(ack));
        QVERIFY(transport.sent().empty());

        // Without a handler it is dropped silently.
        AgentCommandRouter bare("PC", &transport);
        QVERIFY(bare.route(ack));
        QVERIFY(transport.sent().empty());
    }

    void getStatusAnswersThreeTimes()
    {
        FakeTransport transport;
        HandlerTable handlers;
        const Json doc = Json{{"pc_name", "PC"}, {"blockscreen_visible", false}};
        handlers["get_status"] = [&doc](const Json&) { return doc; };
        AgentCommandRouter router("PC", &transport, handlers);
        QVERIFY(router.route(stamped("get_status", MONITOR_A)));
        const auto sent = transport.sent();
        QCOMPARE(sent.size(), std::size_t(3));
        QVERIFY(sent[0].to_all);
        QCOMPARE(sent[0].message["type"].get<std::string>(), std::string("status"));
        QCOMPARE(sent[0].message["state"], doc);
        QVERIFY(!sent[1].to_all);
        QCOMPARE(sent[1].identity, MONITOR_A);
        QCOMPARE(sent[1].message["type"].get<std::string>(), std::string("reply"));
        QCOMPARE(sent[1].message["state"], doc);
        QVERIFY(sent[2].to_all);
        QCOMPARE(sent[2].message["data"]["state"], doc);
    }

    void ttlLocksRefuseOtherMonitorsForTheirLifetime_data()
    {
        QTest::addColumn<std::string>("command");
        QTest::addColumn<double>("lifetime");
        QTest::newRow("install_update") << std::string("install_update") << 300.0;
        QTest::newRow("start_screen_stream") << std::string("start_screen_stream") << 60.0;
    }
    void ttlLocksRefuseOtherMonitorsForTheirLifetime()
    {
        QFETCH(std::string, command);
        QFETCH(double, lifetime);
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        int calls = 0;
        HandlerTable handlers;
        handlers[command] = [&calls](const Json&) {
            ++calls;
            return Json{{"started", true}};
        };
        AgentCommandRouter router("PC", &transport, handlers, clock);
        const double started_at = clock->wall_seconds();
        QVERIFY(router.route(stamped(command, MONITOR_A)));
        QCOMPARE(calls, 1);

        clock->advance(lifetime - 1);
        transport.clear();
        QVERIFY(router.route(stamped(command, MONITOR_B)));
        QCOMPARE(calls, 1);
        const Json reply = only(transport.of_type("reply"));
        QVERIFY(!reply["ok"].get<bool>());
        QCOMPARE(reply["message"].get<std::string>(), command + " is already running from Lab A console");
        const Json lock = reply["state"]["command_lock"];
        const std::string expected_lock =
            std::string(q("{'command':'")) + command +
            q("','source_monitor':{'id':'mon-a','name':'Lab A console','host':'127.0.0.1','port':50000},"
              "'expires_at':") +
            protocol::to_wire_text(Json(started_at + lifetime)) + q(",'release':'ttl'}");
        QCOMPARE(protocol::to_wire_text(lock), expected_lock);
        const Json applied = only(transport.of_type("event"))["data"];
        QCOMPARE(applied["state"]["command_lock"], lock);
        QCOMPARE(applied["source_monitor"]["id"].get<std::string>(), std::string("mon-b"));

        // The refusal left the table as it was.
        QCOMPARE(router.command_locks().at(command), lock);

        clock->advance(1);
        transport.clear();
        QVERIFY(router.route(stamped(command, MONITOR_B)));
        QCOMPARE(calls, 2);
        QVERIFY(only(transport.of_type("reply"))["ok"].get<bool>());
        QCOMPARE(router.command_locks().at(command)["source_monitor"]["id"].get<std::string>(), std::string("mon-b"));
    }

    void ownerMayRepeatAndEachRepeatRestartsTheLifetime()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        QVERIFY(router.route(stamped("install_update", MONITOR_A)));
        clock->advance(200);
        transport.clear();
        // Another connection of the same monitor id is the same owner.
        QVERIFY(router.route(stamped("install_update", monitor("mon-a", "Renamed", "conn-a2"))));
        QVERIFY(only(transport.of_type("reply"))["ok"].get<bool>());
        clock->advance(299);
        transport.clear();
        QVERIFY(router.route(stamped("install_update", MONITOR_B)));
        QCOMPARE(only(transport.of_type("reply"))["message"].get<std::string>(),
                 std::string("install_update is already running from Renamed"));
        clock->advance(1);
        transport.clear();
        QVERIFY(router.route(stamped("install_update", MONITOR_B)));
        QVERIFY(only(transport.of_type("reply"))["ok"].get<bool>());
    }

    void lockLifetimeFollowsTheSteadyClock()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        QVERIFY(router.route(stamped("install_update", MONITOR_A)));
        // A wall clock set forward an hour does not free the lock early.
        clock->jump_wall(3600);
        transport.clear();
        QVERIFY(router.route(stamped("install_update", MONITOR_B)));
        QVERIFY(!only(transport.of_type("reply"))["ok"].get<bool>());
    }

    void screenStreamLockOutlivesTheStreamButNotOtherCommands()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        QVERIFY(router.route(stamped("start_screen_stream", MONITOR_A)));
        QVERIFY(router.route(stamped("stop_screen_stream", MONITOR_A)));
        clock->advance(30);
        transport.clear();
        QVERIFY(router.route(stamped("stop_screen_stream", MONITOR_B)));
        QVERIFY(only(transport.of_type("reply"))["ok"].get<bool>());
        transport.clear();
        QVERIFY(router.route(stamped("start_screen_stream", MONITOR_B)));
        QCOMPARE(only(transport.of_type("reply"))["message"].get<std::string>(),
                 std::string("start_screen_stream is already running from Lab A console"));
        // Locks of different commands do not touch each other.
        transport.clear();
        QVERIFY(router.route(stamped("install_update", MONITOR_B)));
        QVERIFY(only(transport.of_type("reply"))["ok"].get<bool>());
    }

    void expiredLocksArePrunedAtTheNextExclusiveRequest()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        QVERIFY(router.route(stamped("start_screen_stream", MONITOR_A)));
        clock->advance(61);
        QVERIFY(router.route(stamped("get_status", MONITOR_A)));
        QCOMPARE(router.command_locks().size(), std::size_t(1));
        QVERIFY(router.route(stamped("delete_files", MONITOR_B)));
        QVERIFY(router.command_locks().empty());
    }

    void handlerLockEndsWithTheOperation_data()
    {
        QTest::addColumn<std::string>("command");
        QTest::newRow("collect_files") << std::string("collect_files");
        QTest::newRow("distribute_files") << std::string("distribute_files");
        QTest::newRow("delete_files") << std::string("delete_files");
    }
    void handlerLockEndsWithTheOperation()
    {
        QFETCH(std::string, command);
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        Json locks_during_call;
        AgentCommandRouter* router_ptr = nullptr;
        HandlerTable handlers;
        handlers[command] = [&](const Json&) {
            const auto locks = router_ptr->command_locks();
            locks_during_call = locks.count(command) ? locks.at(command) : Json();
            return Json::object();
        };
        AgentCommandRouter router("PC", &transport, handlers, clock);
        router_ptr = &router;
        QVERIFY(router.route(stamped(command, MONITOR_A)));
        QCOMPARE(locks_during_call["release"].get<std::string>(), std::string("handler"));
        QCOMPARE(locks_during_call["expires_at"].get<double>(), clock->wall_seconds() + 120.0);
        QVERIFY(router.command_locks().empty());
        transport.clear();
        QVERIFY(router.route(stamped(command, MONITOR_B)));
        QVERIFY(only(transport.of_type("reply"))["ok"].get<bool>());
    }

    void handlerLockRefusesAnOverlappingRunFromAnotherThread()
    {
        FakeTransport transport;
        std::promise<void> entered, go;
        auto go_future = go.get_future().share();
        int calls = 0;
        HandlerTable handlers;
        handlers["delete_files"] = [&](const Json&) {
            if (++calls == 1) {
                entered.set_value();
                go_future.wait();
            }
            return Json{{"deleted", 1}, {"skipped", 0}};
        };
        AgentCommandRouter router("PC", &transport, handlers);
        std::thread first([&] { router.route(stamped("delete_files", MONITOR_A)); });
        entered.get_future().wait();
        QVERIFY(router.route(stamped("delete_files", MONITOR_B)));
        go.set_value();
        first.join();

        QCOMPARE(calls, 1);
        int refused = 0, applied = 0;
        for (const Json& reply : transport.of_type("reply")) {
            if (reply["ok"].get<bool>())
                ++applied;
            else if (reply["message"].get<std::string>() == "delete_files is already running from Lab A console")
                ++refused;
        }
        QCOMPARE(applied, 1);
        QCOMPARE(refused, 1);
        QVERIFY(router.command_locks().empty());
    }

    void parallelRoutesKeepTheLockTableConsistent()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        const std::string commands[] = {"delete_files",        "install_update", "get_status",
                                        "start_screen_stream", "collect_files",  "nope"};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const Json source = monitor("mon-" + std::to_string(t), "M" + std::to_string(t), "c");
                for (int i = 0; i < 60; ++i)
                    router.route(stamped(commands[(i + t) % 6], source));
            });
        }
        for (auto& t : threads)
            t.join();
        // Only the ttl locks may remain, each owned by one of the monitors.
        for (const auto& [command, record] : router.command_locks()) {
            QCOMPARE(record["release"].get<std::string>(), std::string("ttl"));
            QCOMPARE(record["command"].get<std::string>(), command);
        }
        QCOMPARE(transport.of_type("reply").size(), std::size_t(240));
    }

    void commandsWithoutASourceShareTheOwnerUnknown()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        QVERIFY(router.route(stamped("install_update", nullptr)));
        QVERIFY(router.route(stamped("install_update", nullptr)));
        const auto replies = transport.of_type("reply");
        QCOMPARE(replies.size(), std::size_t(2));
        QVERIFY(replies[1]["ok"].get<bool>());
        // Without a source the reply goes to every monitor and the identity is empty.
        for (const auto& s : transport.sent())
            QVERIFY(s.to_all);
        const std::string empty_identity = q("{'id':'','name':'','host':'','port':null}");
        QCOMPARE(protocol::to_wire_text(router.command_locks().at("install_update")["source_monitor"]), empty_identity);
        QCOMPARE(AgentCommandRouter::owner_key(Json::object()), std::string("unknown"));

        // A monitor with an identity is another owner than "unknown".
        transport.clear();
        QVERIFY(router.route(stamped("install_update", MONITOR_A)));
        QCOMPARE(only(transport.of_type("reply"))["message"].get<std::string>(),
                 std::string("install_update is already running from unknown"));
    }

    void ownerKeyFallsBackThroughIdNameHost_data()
    {
        QTest::addColumn<Json>("identity");
        QTest::addColumn<std::string>("key");
        QTest::newRow("id") << Json{{"id", "m1"}, {"name", "n"}, {"host", "h"}} << std::string("m1");
        QTest::newRow("name") << Json{{"id", ""}, {"name", "n"}, {"host", "h"}} << std::string("n");
        QTest::newRow("host") << Json{{"id", nullptr}, {"name", ""}, {"host", "h"}} << std::string("h");
        QTest::newRow("none") << Json{{"id", ""}, {"name", ""}, {"host", ""}} << std::string("unknown");
        QTest::newRow("not-an-object") << Json("m1") << std::string("unknown");
    }
    void ownerKeyFallsBackThroughIdNameHost()
    {
        QFETCH(Json, identity);
        QFETCH(std::string, key);
        QCOMPARE(AgentCommandRouter::owner_key(identity), key);
    }

    void refusalNamesTheHolderByNameElseOwnerKey()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        AgentCommandRouter router("PC", &transport, {}, clock);
        QVERIFY(router.route(stamped("install_update", Json{{"connection_id", "c"}, {"id", "mon-x"}})));
        transport.clear();
        QVERIFY(router.route(stamped("install_update", MONITOR_B)));
        QCOMPARE(only(transport.of_type("reply"))["message"].get<std::string>(),
                 std::string("install_update is already running from mon-x"));
    }

    void onlyTheStampRoutesOwnsAndAddresses()
    {
        FakeTransport transport;
        auto clock = std::make_shared<ManualClock>();
        Json collect_params;
        HandlerTable handlers;
        handlers["collect_files"] = [&collect_params](const Json& params) {
            collect_params = params;
            return Json{{"collected", 0}, {"skipped", 0}};
        };
        AgentCommandRouter router("PC", &transport, handlers, clock);

        // The peer claims to be B, forges a collection target and sends a non-object stamp-like key
        // inside params; the connection says it is A.
        Json cmd = stamped("collect_files", MONITOR_A, Json{{"mode", "search"}, {"_collection_monitor", MONITOR_B}});
        cmd["source_monitor"] = Json{{"id", "mon-b"}, {"name", "Lab B console"}, {"host", ""}, {"port", nullptr}};
        QVERIFY(router.route(cmd));
        QCOMPARE(collect_params["_collection_monitor"], MONITOR_A);
        const auto sent = transport.sent();
        QCOMPARE(sent[0].identity, MONITOR_A);
        QCOMPARE(sent[1].message["data"]["source_monitor"]["id"].get<std::string>(), std::string("mon-a"));

        // Without a stamp the collection has no requesting connection, whatever the peer wrote.
        Json unstamped = stamped("collect_files", nullptr, Json{{"_collection_monitor", MONITOR_B}});
        unstamped["source_monitor"] = MONITOR_B;
        QVERIFY(router.route(unstamped));
        QVERIFY(collect_params["_collection_monitor"].is_null());

        // A stamp that is not an object counts as no source.
        transport.clear();
        Json odd = stamped("install_update", nullptr);
        odd["_source_monitor"] = "mon-b";
        QVERIFY(router.route(odd));
        QVERIFY(transport.sent()[0].to_all);
        QCOMPARE(router.command_locks().at("install_update")["source_monitor"]["id"].get<std::string>(), std::string());
    }

    void replyToAClosedConnectionIsLostButTheEventStillGoesOut()
    {
        FakeTransport transport;
        transport.close_connection("conn-a");
        AgentCommandRouter router("PC", &transport);
        QVERIFY(router.route(stamped("show_status", MONITOR_A)));
        const auto sent = transport.sent();
        QCOMPARE(sent.size(), std::size_t(1));
        QVERIFY(sent[0].to_all);
        QCOMPARE(sent[0].message["type"].get<std::string>(), std::string("event"));
        QVERIFY(transport.of_type("reply").empty());
    }

    void transportWithoutSendToMonitorRepliesThroughSend()
    {
        FakeTransport transport;
        transport.offers_send_to_monitor_ = false;
        AgentCommandRouter router("PC", &transport);
        QVERIFY(router.route(stamped("show_status", MONITOR_A)));
        for (const auto& s : transport.sent())
            QVERIFY(s.to_all);
        QCOMPARE(transport.of_type("reply").size(), std::size_t(1));

        // No transport at all: nothing to send, nothing thrown.
        AgentCommandRouter silent("PC", nullptr);
        QVERIFY(silent.route(stamped("get_status", MONITOR_A)));
    }

    void oversizedUnknownNameNeverEscapesRoute()
    {
        FakeTransport transport;
        AgentCommandRouter router("PC", &transport);
        Json cmd = stamped("x", MONITOR_A);
        cmd["command"] = std::string(protocol::MAX_MESSAGE_BYTES, 'x');
        QVERIFY(router.route(cmd));
        // The fake frames like the wire does, so neither answer fits; nothing was sent, nothing thrown.
        QVERIFY(transport.sent().empty());
        QVERIFY(router.command_locks().empty());

        // A long name that still fits is echoed whole.
        cmd["command"] = std::string(2000, 'y');
        QVERIFY(router.route(cmd));
        QCOMPARE(only(transport.of_type("reply"))["message"].get<std::string>(),
                 "Unknown command: " + std::string(2000, 'y'));
    }

    void handlerTableWithoutShowAttendanceAnswersTheDefault()
    {
        FakeTransport transport;
        HandlerTable handlers;
        handlers["show_status"] = [](const Json&) { return Json{{"shown", true}}; };
        AgentCommandRouter router("PC", &transport, handlers);
        QVERIFY(router.route(stamped("show_attendance", MONITOR_A)));
        const Json reply = only(transport.of_type("reply"));
        QVERIFY(reply["ok"].get<bool>());
        QCOMPARE(reply["message"].get<std::string>(), std::string("Command applied"));
        QCOMPARE(reply["state"], (Json{{"attendance_visible", false}}));
    }
};

QTEST_GUILESS_MAIN(TestAgentCommandRouter)
#include "tst_agent_command_router.moc"
