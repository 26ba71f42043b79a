#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "agent/core/agent_command_router.h"
#include "agent/core/command_params.h"
#include "platform/processes.h"
#include "protocol/messages.h"
#include "tests/agent/core/policy_rig.h"

#include <thread>

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;
namespace protocol = tarnwick::protocol;
namespace platform = tarnwick::platform;

namespace {

Json parse(const QString& text)
{
    return protocol::parse_json_text(text.toStdString());
}

// The lock screen's view of the controller: every request in the order it was made.
struct LockScreenLog {
    std::vector<Json> shown; // lock entries; null for unlock_requested
    explicit LockScreenLog(LocalAgentController& c)
    {
        QObject::connect(&c, &LocalAgentController::lock_requested, [this](const Json& e) { shown.push_back(e); });
        QObject::connect(&c, &LocalAgentController::unlock_requested, [this] { shown.push_back(nullptr); });
    }
};

} // namespace

class TestControllerLocks : public QObject {
    Q_OBJECT

private slots:
    void lockStackShowsNewestAndKeepsOthers_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("reasons");
        QTest::addColumn<QString>("shown"); // source:title of the last request, or "hidden"

        QTest::newRow("manual-usb-unlock-usb")
            << R"([["lock",{"lock_source":"manual","title":"M"}],["lock",{"lock_source":"usb","title":"U"}],
                  ["unlock",{"lock_source":"usb"}]])"
            << R"(["manual"])"
            << "manual:M";
        QTest::newRow("usb-manual-manual-again")
            << R"([["lock",{"lock_source":"usb","title":"U"}],["lock",{"lock_source":"manual","title":"M1"}],
                  ["lock",{"lock_source":"manual","title":"M2"}]])"
            << R"(["usb","manual"])"
            << "manual:M2";
        QTest::newRow("unlock-manual-shows-usb-again")
            << R"([["lock",{"lock_source":"usb","title":"U"}],["lock",{"lock_source":"manual","title":"M"}],
                  ["unlock",{"lock_source":"manual"}]])"
            << R"(["usb"])"
            << "usb:U";
        QTest::newRow("older-source-relocked-becomes-newest")
            << R"([["lock",{"lock_source":"usb","title":"U"}],["lock",{"lock_source":"manual","title":"M"}],
                  ["lock",{"lock_source":"usb","title":"U2"}]])"
            << R"(["manual","usb"])"
            << "usb:U2";
        QTest::newRow("sources-normalised")
            << R"([["lock",{"lock_source":"Policy ","title":"P"}],["lock",{"lock_source":"admin","title":"A"}],
                  ["lock",{"lock_source":" SESSION","title":"S"}],["lock",{"title":"N"}]])"
            << R"(["policy","session","manual"])"
            << "manual:N";
        QTest::newRow("null-and-number-sources-lock-manual")
            << R"([["lock",{"lock_source":null,"title":"A"}],["lock",{"lock_source":7,"title":"B"}]])"
            << R"(["manual"])"
            << "manual:B";
        QTest::newRow("unlock-source-not-held-reshows")
            << R"([["lock",{"lock_source":"manual","title":"M"}],["unlock",{"lock_source":"session"}]])"
            << R"(["manual"])"
            << "manual:M";
        QTest::newRow("unlock-any-text-accepted")
            << R"([["lock",{"lock_source":"manual","title":"M"}],["unlock",{"lock_source":"no such source"}]])"
            << R"(["manual"])"
            << "manual:M";
        QTest::newRow("unlock-without-source-clears-all")
            << R"([["lock",{"lock_source":"usb"}],["lock",{"lock_source":"manual"}],["unlock",{}]])"
            << R"([])"
            << "hidden";
        QTest::newRow("unlock-empty-source-clears-all")
            << R"([["lock",{"lock_source":"usb"}],["lock",{"lock_source":"policy"}],["unlock",{"lock_source":" "}]])"
            << R"([])"
            << "hidden";
        QTest::newRow("unlock-with-nothing-held") << R"([["unlock",{"lock_source":"usb"}]])"
                                                  << R"([])"
                                                  << "hidden";
    }

    void lockStackShowsNewestAndKeepsOthers()
    {
        QFETCH(QString, steps);
        QFETCH(QString, reasons);
        QFETCH(QString, shown);
        PolicyRig rig;
        LockScreenLog screen(*rig.controller);

        Json result;
        const Json list = parse(steps);
        for (const auto& step : list)
            result = step.at(0) == "lock" ? rig.controller->lock_screen(step.at(1))
                                          : rig.controller->unlock_screen(step.at(1));

        QCOMPARE(lock_reasons(result), parse(reasons));
        QCOMPARE(result.at("blockscreen_visible").get<bool>(), !parse(reasons).empty());
        // Every change asks the lock screen once and publishes one status.
        QCOMPARE(screen.shown.size(), list.size());
        QCOMPARE(rig.statuses(), list.size());
        const Json last = screen.shown.back();
        const QString seen = last.is_null() ? QString("hidden")
                                            : QString::fromStdString(last.at("lock_source").get<std::string>() + ":" +
                                                                     last.at("title").get<std::string>());
        QCOMPARE(seen, shown);
        const Json doc = rig.controller->get_status();
        QCOMPARE(doc.at("lock_reasons"), parse(reasons));
        QCOMPARE(doc.at("blockscreen_visible").get<bool>(), !parse(reasons).empty());
    }

    void lockRequestsFollowTheStackAcrossThreads()
    {
        PolicyRig rig;
        std::mutex mutex;
        std::vector<Json> seen;
        QObject::connect(
            rig.controller.get(), &LocalAgentController::lock_requested, rig.controller.get(),
            [&](const Json& e) {
                std::lock_guard<std::mutex> guard(mutex);
                seen.push_back(e.at("lock_source"));
            },
            Qt::DirectConnection);
        QObject::connect(
            rig.controller.get(), &LocalAgentController::unlock_requested, rig.controller.get(),
            [&] {
                std::lock_guard<std::mutex> guard(mutex);
                seen.push_back(nullptr);
            },
            Qt::DirectConnection);

        // Command threads and the GUI thread change the stack at once; every request must still
        // describe the stack as it was right after its own change, so the last one is the truth.
        constexpr int rounds = 200;
        auto worker = [&rig](const char* source, bool end_locked) {
            for (int i = 0; i < rounds; ++i) {
                rig.controller->lock_screen(Json{{"lock_source", source}});
                if (i + 1 < rounds || !end_locked)
                    rig.controller->unlock_screen(Json{{"lock_source", source}});
            }
        };
        std::thread a(worker, "manual", true);
        std::thread b(worker, "policy", false);
        worker("usb", true);
        a.join();
        b.join();

        const Json doc = rig.controller->get_status();
        QCOMPARE(seen.size(), std::size_t(rounds * 6 - 2));
        QCOMPARE(doc.at("lock_reasons").size(), std::size_t(2));
        QCOMPARE(seen.back(), doc.at("lock_reasons").back());
    }

    void routedLockCommandsNeverEchoThePassword()
    {
        PolicyRig rig;
        AgentCommandRouter router("LAB-PC-07", &rig.transport, rig.controller->handler_table());
        Json message =
            protocol::command("lock_screen", nullptr,
                              Json{{"lock_source", "manual"}, {"password", "Owl-7731"}, {"password_required", true}});
        message["_source_monitor"] = Json{{"connection_id", "c1"}, {"id", "m1"}, {"name", "Console"}};
        QVERIFY(router.route(message));
        message["params"] = Json{{"lock_source", "manual"}};
        message["command"] = "unlock_screen";
        QVERIFY(router.route(message));

        const auto replies = rig.transport.of_type("reply");
        QCOMPARE(replies.size(), std::size_t(2));
        QCOMPARE(replies[0].at("state"), (Json{{"blockscreen_visible", true}, {"lock_reasons", {"manual"}}}));
        QCOMPARE(rig.events("command_applied").size(), std::size_t(2));
        QVERIFY(rig.everything_sent().find("Owl-7731") == std::string::npos);
    }

    void lockEntryTakesDefaultsAndKeepsItsPasswordPrivate()
    {
        PolicyRig rig;
        QSignalSpy spy(rig.controller.get(), &LocalAgentController::lock_requested);

        rig.controller->lock_screen(Json::object());
        QCOMPARE(spy_json(spy, 0), (Json{{"lock_source", "manual"},
                                         {"title", "PC Access Locked"},
                                         {"message", "Your PC has been locked remotely."},
                                         {"reason", nullptr},
                                         {"password_required", false},
                                         {"password", nullptr},
                                         {"countdown", 3}}));

        const Json result = rig.controller->lock_screen(Json{{"lock_source", "session"},
                                                             {"title", "Exam"},
                                                             {"message", "Wait"},
                                                             {"reason", "Supervisor"},
                                                             {"password_required", "yes"},
                                                             {"password", "Zebra-42"},
                                                             {"countdown", "7"}});
        QCOMPARE(spy_json(spy, 1), (Json{{"lock_source", "session"},
                                         {"title", "Exam"},
                                         {"message", "Wait"},
                                         {"reason", "Supervisor"},
                                         {"password_required", true},
                                         {"password", "Zebra-42"},
                                         {"countdown", 7}}));
        QCOMPARE(result, (Json{{"blockscreen_visible", true}, {"lock_reasons", {"manual", "session"}}}));

        // Another source's lock never carries it on, and it appears in nothing the agent sends.
        rig.controller->lock_screen(Json{{"lock_source", "policy"}, {"countdown", "soon"}});
        QCOMPARE(spy_json(spy, 2).at("password"), Json(nullptr));
        QCOMPARE(spy_json(spy, 2).at("countdown"), Json(3));
        rig.controller->unlock_screen(Json{{"lock_source", "policy"}});
        QCOMPARE(spy_json(spy, 3).at("password"), Json("Zebra-42"));
        rig.controller->stop_all(Json::object());
        QVERIFY(rig.everything_sent().find("Zebra-42") == std::string::npos);
        QVERIFY(protocol::to_wire_text(rig.controller->get_status()).find("Zebra-42") == std::string::npos);
    }

    void usbLockUsesOnlyTheConfiguredPassword_data()
    {
        QTest::addColumn<bool>("with_lock_screen");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("expected_password"); // JSON
        QTest::addColumn<bool>("required");

        QTest::newRow("configured-password") << true << "configured-pass"
                                             << R"({"drive":"E:\\"})"
                                             << "E:\\"
                                             << R"("configured-pass")" << true;
        QTest::newRow("no-configured-password") << true << ""
                                                << R"({"drive":"E:\\"})"
                                                << "E:\\"
                                                << "null" << false;
        QTest::newRow("no-lock-screen") << false << ""
                                        << R"({"drive":"E:\\"})"
                                        << "E:\\"
                                        << "null" << false;
        QTest::newRow("drive-from-data") << true << "configured-pass"
                                         << R"({"data":"F:\\","source":"polling"})"
                                         << "F:\\"
                                         << R"("configured-pass")" << true;
        QTest::newRow("no-drive-named") << true << "configured-pass"
                                        << R"({"source":"event"})"
                                        << "USB device"
                                        << R"("configured-pass")" << true;
    }

    void usbLockUsesOnlyTheConfiguredPassword()
    {
        QFETCH(bool, with_lock_screen);
        QFETCH(QString, configured);
        QFETCH(QString, report);
        QFETCH(QString, drive);
        QFETCH(QString, expected_password);
        QFETCH(bool, required);
        PolicyRig rig(with_lock_screen);
        rig.lock_screen.set_password(configured.toStdString());
        QSignalSpy spy(rig.controller.get(), &LocalAgentController::lock_requested);

        rig.controller->lock_screen(Json{{"password", "manual-secret"}, {"password_required", true}});
        rig.controller->usb_inserted(parse(report));

        const std::string d = drive.toStdString();
        QCOMPARE(rig.events("usb_inserted"), (std::vector<Json>{Json{{"drive", d}}}));
        QCOMPARE(spy_json(spy, 1), (Json{{"lock_source", "usb"},
                                         {"title", "PC Access Locked"},
                                         {"message", "USB device detected. Remove USB or enter password to continue."},
                                         {"reason", "Remove " + d + " to unlock this PC."},
                                         {"password_required", required},
                                         {"password", parse(expected_password)},
                                         {"countdown", 0}}));
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"manual", "usb"}));
        QVERIFY(rig.everything_sent().find("manual-secret") == std::string::npos);
        QVERIFY(rig.everything_sent().find("configured-pass") == std::string::npos);
    }

    void usbRemovalAndLocalUnlockClearOnlyTheUsbLock()
    {
        PolicyRig rig;
        LockScreenLog screen(*rig.controller);

        // Removal with nothing held still hides the lock screen and publishes.
        rig.controller->usb_removed(Json{{"drive", "E:\\"}});
        QCOMPARE(screen.shown, (std::vector<Json>{nullptr}));
        QCOMPARE(rig.statuses(), std::size_t(1));
        QCOMPARE(rig.events("usb_removed"), (std::vector<Json>{Json{{"drive", "E:\\"}}}));

        rig.controller->lock_screen(Json{{"title", "M"}});
        rig.controller->usb_inserted(Json{{"drive", "E:\\"}});
        // Unlocked at the PC while the drive is still in: the USB lock goes, the manual one returns.
        const Json report{{"data", "unlocked"}, {"lock_source", "usb"}, {"method", "password"}};
        rig.controller->blockscreen_unlocked(report);
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"manual"}));
        QCOMPARE(screen.shown.back().at("title"), Json("M"));
        QCOMPARE(rig.events("blockscreen_unlocked"), (std::vector<Json>{report}));
        const auto names = rig.event_names();
        QCOMPARE(names.back(), std::string("blockscreen_unlocked"));

        // A later insertion locks again.
        rig.controller->usb_inserted(Json{{"drive", "E:\\"}});
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"manual", "usb"}));

        // A report without a source unlocks the manual lock; its data defaults to {}.
        rig.controller->blockscreen_unlocked(nullptr);
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"usb"}));
        QCOMPARE(rig.events("blockscreen_unlocked").back(), Json::object());
    }

    void blockedTabRunsActionsInFixedOrder_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("keystroke_fails");
        QTest::addColumn<QString>("expected_event");
        QTest::addColumn<QStringList>("expected_calls");

        QTest::newRow("no-actions-close-and-lock")
            << R"({"data":"Games Online"})" << false
            << R"({"title":"Games Online","actions":["close_tab","lock_screen"]})"
            << QStringList{"keystroke", "lock:policy:Blocked Website:Access to Games Online is restricted.:5"};
        QTest::newRow("empty-actions-close-and-lock")
            << R"({"data":"X","actions":[]})" << false << R"({"title":"X","actions":["close_tab","lock_screen"]})"
            << QStringList{"keystroke", "lock:policy:Blocked Website:Access to X is restricted.:5"};
        QTest::newRow("log-only-sends-only-the-event") << R"({"data":"X","actions":["log_only"]})" << false
                                                       << R"({"title":"X","actions":["log_only"]})" << QStringList{};
        QTest::newRow("block-site-sends-only-the-event")
            << R"({"data":"X","actions":["block_site"]})" << false << R"({"title":"X","actions":["block_site"]})"
            << QStringList{};
        QTest::newRow("list-order-ignored-failing-keystroke-goes-on")
            << R"({"data":"Chat","actions":["lock_screen","show_message","close_tab"]})" << true
            << R"({"title":"Chat","actions":["lock_screen","show_message","close_tab"]})"
            << QStringList{"keystroke", "status",
                           "content:message:Blocked Website:Access to Chat is restricted.:warning:10",
                           "lock:policy:Blocked Website:Access to Chat is restricted.:5"};
        QTest::newRow("every-action-screenshot-second")
            << R"({"data":"Chat","actions":["show_message","screenshot","lock_screen","close_tab"]})" << false
            << R"({"title":"Chat","actions":["show_message","screenshot","lock_screen","close_tab"]})"
            << QStringList{"keystroke", "screenshot", "status",
                           "content:message:Blocked Website:Access to Chat is restricted.:warning:10",
                           "lock:policy:Blocked Website:Access to Chat is restricted.:5"};
        QTest::newRow("title-missing")
            << R"({"actions":["show_message"]})" << false << R"({"title":"Unknown Site","actions":["show_message"]})"
            << QStringList{"status",
                           "content:message:Blocked Website:Access to Unknown Site is restricted.:warning:10"};
    }

    void blockedTabRunsActionsInFixedOrder()
    {
        QFETCH(QString, report);
        QFETCH(bool, keystroke_fails);
        QFETCH(QString, expected_event);
        QFETCH(QStringList, expected_calls);
        PolicyRig rig;
        rig.keystroke_fails = keystroke_fails;
        auto& calls = rig.calls;
        FileServices files;
        // A failing capture is answered by its own file_error and must not stop the other actions.
        files.capture_screen = [&calls]() -> QImage {
            calls.push_back("screenshot");
            throw std::runtime_error("no screen");
        };
        rig.controller->set_file_services(files);
        QObject::connect(rig.controller.get(), &LocalAgentController::show_status_requested,
                         [&calls] { calls.push_back("status"); });
        QObject::connect(
            rig.controller.get(), &LocalAgentController::status_content_requested, [&calls](const Json& p) {
                calls.push_back("content:" + p.at("mode").get<std::string>() + ":" + p.at("title").get<std::string>() +
                                ":" + p.at("message").get<std::string>() + ":" + p.at("level").get<std::string>() +
                                ":" + std::to_string(p.at("duration_seconds").get<int>()));
            });
        QObject::connect(rig.controller.get(), &LocalAgentController::lock_requested, [&calls](const Json& e) {
            calls.push_back("lock:" + e.at("lock_source").get<std::string>() + ":" + e.at("title").get<std::string>() +
                            ":" + e.at("message").get<std::string>() + ":" +
                            std::to_string(e.at("countdown").get<int>()));
        });

        rig.controller->tab_blocked(parse(report));

        QCOMPARE(rig.events("blocked_tab"), (std::vector<Json>{parse(expected_event)}));
        QStringList seen;
        for (const auto& c : calls)
            seen << QString::fromStdString(c);
        QCOMPARE(seen, expected_calls);
        QCOMPARE(rig.transport.of_type("file_error").size(),
                 std::size_t(expected_calls.contains("screenshot") ? 1 : 0));
    }

    void repeatedBlockedTabReplacesThePolicyLock()
    {
        PolicyRig rig;
        rig.controller->lock_screen(Json{{"lock_source", "manual"}});
        rig.controller->tab_blocked(Json{{"data", "A"}});
        rig.controller->tab_blocked(Json{{"data", "A"}});
        QCOMPARE(rig.events("blocked_tab").size(), std::size_t(2));
        QCOMPARE(rig.calls, (std::vector<std::string>{"keystroke", "keystroke"}));
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"manual", "policy"}));
    }

    void blockedApplicationIsKilledOnlyWhenTheIdStillMatches_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("should_kill");
        QTest::addColumn<QString>("expected_event");

        QTest::newRow("matching-name") << R"({"pid":1200,"name":"notepad.exe"})" << true
                                       << R"({"name":"notepad.exe","pid":1200})";
        QTest::newRow("name-in-other-case")
            << R"({"pid":1300,"name":"game.exe"})" << true << R"({"name":"game.exe","pid":1300})";
        QTest::newRow("reused-id-other-program")
            << R"({"pid":1400,"name":"notepad.exe"})" << false << R"({"name":"notepad.exe","pid":1400})";
        QTest::newRow("process-gone") << R"({"pid":9999,"name":"notepad.exe"})" << false
                                      << R"({"name":"notepad.exe","pid":9999})";
        QTest::newRow("no-pid") << R"({"name":"notepad.exe"})" << false << R"({"name":"notepad.exe","pid":null})";
        QTest::newRow("pid-zero") << R"({"pid":0,"name":"notepad.exe"})" << false
                                  << R"({"name":"notepad.exe","pid":0})";
        QTest::newRow("pid-negative") << R"({"pid":-1,"name":"notepad.exe"})" << false
                                      << R"({"name":"notepad.exe","pid":-1})";
        QTest::newRow("own-process") << R"({"pid":4242,"name":"agent.exe"})" << false
                                     << R"({"name":"agent.exe","pid":4242})";
        QTest::newRow("no-name-cannot-be-checked") << R"({"pid":1200})" << false << R"({"name":"","pid":1200})";
        QTest::newRow("pid-as-text") << R"({"pid":"1200","name":"notepad.exe"})" << true
                                     << R"({"name":"notepad.exe","pid":"1200"})";
    }

    void blockedApplicationIsKilledOnlyWhenTheIdStillMatches()
    {
        QFETCH(QString, report);
        QFETCH(bool, should_kill);
        QFETCH(QString, expected_event);
        PolicyRig rig;
        rig.processes.names = {{1200, "notepad.exe"}, {1300, "Game.EXE"}, {1400, "winword.exe"}, {4242, "agent.exe"}};

        rig.controller->blocked_app_started(parse(report));

        QCOMPARE(!rig.processes.killed.empty(), should_kill);
        if (should_kill)
            QCOMPARE(rig.processes.waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)}));
        QCOMPARE(rig.events("blocked_app"), (std::vector<Json>{parse(expected_event)}));
    }

    void blockedApplicationThatOutlivesItsKillIsStillReported()
    {
        PolicyRig rig;
        rig.processes.names = {{1200, "notepad.exe"}};
        rig.processes.survives = {1200};
        rig.controller->blocked_app_started(Json{{"pid", 1200}, {"name", "notepad.exe"}});
        QCOMPARE(rig.processes.killed, (std::vector<platform::ProcessId>{1200}));
        QCOMPARE(rig.events("blocked_app").size(), std::size_t(1));
    }

    void killsARealChildOnlyUnderItsOwnName()
    {
        PolicyRig rig;
        PolicyServices services;
        services.processes = &platform::system_process_control();
        services.close_tab_keystroke = [] {};
        services.launch_power_command = [](const platform::PowerCommand&) { return false; };
        rig.controller->set_policy_services(services);

        QProcess child;
        child.start("sleep", {"30"});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();

        // A report naming another program leaves the child alone.
        rig.controller->blocked_app_started(Json{{"pid", pid}, {"name", "notepad.exe"}});
        QCOMPARE(child.state(), QProcess::Running);
        QVERIFY(platform::process_running(pid));

        rig.controller->blocked_app_started(Json{{"pid", pid}, {"name", "sleep"}});
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(rig.events("blocked_app").back(), (Json{{"name", "sleep"}, {"pid", pid}}));
    }

    void setTarnwickSwitchesUsbBlocking_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<bool>("activated");
        QTest::addColumn<int>("shows");

        QTest::newRow("defaults") << "{}" << true << 1;
        QTest::newRow("enabled-true") << R"({"enabled":true})" << true << 1;
        QTest::newRow("enabled-yes-text") << R"({"enabled":" YES "})" << true << 1;
        QTest::newRow("enabled-no") << R"({"enabled":"no"})" << false << 0;
        QTest::newRow("enabled-false-text") << R"({"enabled":"false"})" << false << 0;
        QTest::newRow("enabled-zero") << R"({"enabled":0})" << false << 0;
        QTest::newRow("enabled-null") << R"({"enabled":null})" << false << 0;
        QTest::newRow("no-window") << R"({"enabled":true,"show_status":false})" << true << 0;
        QTest::newRow("no-window-text") << R"({"show_status":"off"})" << true << 0;
        QTest::newRow("off-ignores-show") << R"({"enabled":false,"show_status":true})" << false << 0;
    }

    void setTarnwickSwitchesUsbBlocking()
    {
        QFETCH(QString, params);
        QFETCH(bool, activated);
        QFETCH(int, shows);
        PolicyRig rig;
        rig.usb.activated_ = !activated;
        QSignalSpy show(rig.controller.get(), &LocalAgentController::show_status_requested);
        QSignalSpy hide(rig.controller.get(), &LocalAgentController::hide_status_requested);

        const Json result = rig.controller->set_tarnwick(parse(params));

        QCOMPARE(result, (Json{{"tarnwick", activated}}));
        QCOMPARE(rig.usb.activated_.load(), activated);
        QCOMPARE(show.count(), shows);
        QCOMPARE(hide.count(), 0); // switching off never hides the status window
    }

    void startAndStopSwitchEveryWorker()
    {
        PolicyRig rig;
        QSignalSpy show(rig.controller.get(), &LocalAgentController::show_status_requested);
        QSignalSpy hide(rig.controller.get(), &LocalAgentController::hide_status_requested);

        QCOMPARE(rig.controller->start_all(),
                 (Json{{"tarnwick", true}, {"app_monitor", true}, {"browser_monitor", true}}));
        QVERIFY(rig.usb.activated_ && rig.apps.enabled_ && rig.browser.enabled_);
        QCOMPARE(show.count(), 1);

        rig.controller->lock_screen(Json{{"lock_source", "manual"}});
        rig.controller->lock_screen(Json{{"lock_source", "session"}});
        rig.controller->usb_inserted(Json{{"drive", "E:\\"}});
        QCOMPARE(rig.controller->stop_all(Json{{"lock_source", "session"}}),
                 (Json{{"tarnwick", false}, {"app_monitor", false}, {"browser_monitor", false}}));
        QVERIFY(!rig.usb.activated_ && !rig.apps.enabled_ && !rig.browser.enabled_);
        QCOMPARE(hide.count(), 1);
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"manual", "usb"}));

        // Without a source, stop clears every reason, the USB lock of a drive still inserted too.
        rig.controller->stop_all(Json::object());
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), Json::array());
        QCOMPARE(rig.controller->get_status().at("blockscreen_visible"), Json(false));
    }

    void statusWindowRequestsPassPayloadsOn()
    {
        PolicyRig rig;
        QSignalSpy show(rig.controller.get(), &LocalAgentController::show_status_requested);
        QSignalSpy hide(rig.controller.get(), &LocalAgentController::hide_status_requested);
        QSignalSpy content(rig.controller.get(), &LocalAgentController::status_content_requested);
        QSignalSpy attendance(rig.controller.get(), &LocalAgentController::attendance_requested);

        QCOMPARE(rig.controller->show_status(), (Json{{"shown", true}}));
        QCOMPARE(rig.controller->hide_status(), (Json{{"shown", false}}));
        QCOMPARE(show.count(), 1);
        QCOMPARE(hide.count(), 1);

        const Json payload{{"title", "Welcome"}, {"items", {1, 2}}};
        QCOMPARE(rig.controller->show_status_content(payload), (Json{{"shown", true}, {"mode", "summary"}}));
        QCOMPARE(show.count(), 2);
        QCOMPARE(spy_json(content, 0), payload);
        QCOMPARE(rig.controller->show_status_content(Json{{"mode", "countdown"}}).at("mode"), Json("countdown"));

        QCOMPARE(rig.controller->show_attendance(nullptr), (Json{{"attendance_visible", true}}));
        QCOMPARE(spy_json(attendance, 0), Json::object());
        rig.controller->show_attendance(Json{{"title", "Sign in"}});
        QCOMPARE(spy_json(attendance, 1), (Json{{"title", "Sign in"}}));
    }

    void shellEventsAreCopiedOrDropped()
    {
        PolicyRig rig;
        const Json data{{"submission_id", "submission-0000000000aa"}, {"session_id", "s1"}};
        rig.controller->publish_json_event("session_end_requested", data);
        QCOMPARE(rig.events("session_end_requested"), (std::vector<Json>{data}));

        // Text that is not UTF-8 reaches the monitors as replacement characters, never as raw bytes.
        rig.controller->publish_json_event("session_end_requested", Json{{"bad", std::string("a\xff")}});
        QCOMPARE(rig.events("session_end_requested").back(), (Json{{"bad", "a\xef\xbf\xbd"}}));

        const Json attendance{{"data", {{"student_name", "Ada"}, {"student_id", "42"}}}};
        rig.controller->attendance_captured(attendance);
        QCOMPARE(rig.events("attendance"), (std::vector<Json>{attendance}));
    }
};

QTEST_GUILESS_MAIN(TestControllerLocks)
#include "tst_controller_locks.moc"
