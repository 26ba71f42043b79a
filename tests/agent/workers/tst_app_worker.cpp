// The application worker: its block list, its passes over a given process list, its thread, and
// one pass over the real process list with a harmless program running under a blocked name.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/workers/app_worker.h"
#include "tests/agent/core/policy_rig.h"
#include "tests/support/signal_log.h"
#include "tests/support/json_compare.h"

using tarnwick::Json;
using tarnwick::agent::UAPP;
using tarnwick::platform::ProcessInfo;
using namespace std::chrono_literals;

namespace {

// A process list the test can change while the worker's thread reads it.
class ProcessTable {
public:
    void set(std::vector<ProcessInfo> processes)
    {
        std::lock_guard lock(mutex_);
        processes_ = std::move(processes);
    }
    UAPP::ProcessSource source()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            return processes_;
        };
    }

private:
    std::mutex mutex_;
    std::vector<ProcessInfo> processes_;
};

struct Rig {
    ProcessTable table;
    std::unique_ptr<UAPP> app;
    tarnwick::test::SignalLog log;

    explicit Rig(const Json& settings, std::chrono::milliseconds interval = 1h)
    {
        table.set({{10, "Notepad.exe", ""}, {11, "calc.exe", ""}, {12, "bash", ""}, {13, "game", ""}});
        app = std::make_unique<UAPP>(settings, table.source(), interval);
        log.record(app.get(), &UAPP::blocked_app_started, "blocked");
        log.record(app.get(), &UAPP::heartbeat, "heartbeat");
        log.record(app.get(), &UAPP::running, "running");
        log.record(app.get(), &UAPP::updated, "updated");
        log.record(app.get(), &UAPP::no_blocked_apps, "no_blocked_apps");
    }
    void settle() { QCoreApplication::processEvents(); }
};

Json blocked(std::int64_t pid, const char* name)
{
    return Json{{"pid", pid}, {"name", name}};
}

} // namespace

class TestAppWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    void storedSettingsGiveTheListAndTheFlag()
    {
        UAPP app(Json::parse(R"({"app_list": ["Notepad", "calc.EXE"], "active": true})"),
                 [] { return std::vector<ProcessInfo>{}; });
        QCOMPARE(app.app_list(), (std::vector<std::string>{"calc.exe", "notepad.exe"}));
        QVERIFY(app.enabled());
        UAPP off(Json::parse(R"({"app_list": null})"), [] { return std::vector<ProcessInfo>{}; });
        QVERIFY(off.app_list().empty());
        QVERIFY(!off.enabled());
    }

    void everyBlockedProcessIsReportedAtEveryPass()
    {
        Rig rig(Json::parse(R"({"app_list": ["Notepad", "calc.EXE", "game.exe"], "active": false})"));
        rig.app->on();
        rig.app->scan_once();
        rig.app->scan_once();
        rig.settle();
        // A program that keeps running is reported again at the next pass; the report carries the
        // process's own name in lower case.
        const std::vector<Json> one_pass = {blocked(10, "notepad.exe"), blocked(11, "calc.exe"), blocked(13, "game")};
        std::vector<Json> two_passes = one_pass;
        two_passes.insert(two_passes.end(), one_pass.begin(), one_pass.end());
        QCOMPARE(rig.log.of("blocked"), two_passes);
        QCOMPARE(rig.log.of("heartbeat"), (std::vector<Json>{Json{{"data", true}}, Json{{"data", true}}}));
        QCOMPARE(rig.log.count("no_blocked_apps"), std::size_t(0));
    }

    void whileOffOnlyHeartbeatsGoOut()
    {
        Rig rig(Json::parse(R"({"app_list": ["notepad"], "active": true})"));
        rig.app->off();
        rig.app->scan_once();
        rig.settle();
        QCOMPARE(rig.log.kinds(), std::vector<std::string>{"heartbeat"});
        QCOMPARE(rig.log.of("heartbeat")[0], (Json{{"data", false}}));
    }

    void anEmptyListWhileOnSaysSo()
    {
        Rig rig(Json::parse(R"({"app_list": [], "active": false})"));
        rig.app->on();
        rig.app->scan_once();
        rig.settle();
        QCOMPARE(rig.log.of("no_blocked_apps"), (std::vector<Json>{Json{{"data", "No apps"}}}));
        QCOMPARE(rig.log.count("blocked"), std::size_t(0));
    }

    void aNewBlockListReplacesTheOldOne_data()
    {
        QTest::addColumn<QString>("apps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mapping") << R"({"game.exe": true, "tool": false})"
                                 << R"(["game.exe"])";
        QTest::newRow("one-text") << R"("Chrome")"
                                  << R"(["chrome.exe"])";
        QTest::newRow("empty-list") << "[]"
                                    << "[]";
    }
    void aNewBlockListReplacesTheOldOne()
    {
        QFETCH(QString, apps);
        QFETCH(QString, expected);
        Rig rig(Json::parse(R"({"app_list": ["notepad"], "active": false})"));
        rig.app->set_block_list(Json::parse(apps.toStdString()));
        rig.settle();
        const Json list = Json::parse(expected.toStdString());
        QCOMPARE(Json(rig.app->app_list()), list);
        QCOMPARE(rig.log.of("updated"), (std::vector<Json>{Json{{"data", list}}}));
        rig.app->on();
        rig.app->scan_once();
        rig.settle();
        for (const Json& r : rig.log.of("blocked"))
            QVERIFY(r["name"] != Json("notepad.exe"));
    }

    void theThreadRunsPassesUntilStopped()
    {
        Rig rig(Json::parse(R"({"app_list": ["game"], "active": false})"), 10ms);
        rig.app->start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("heartbeat") >= 2, 10000);
        QCOMPARE(rig.log.of("running"), (std::vector<Json>{Json{{"data", "running"}}}));
        QCOMPARE(rig.log.count("blocked"), std::size_t(0));
        rig.app->on();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("blocked") >= 2, 10000);
        // The list can be replaced while passes run.
        rig.app->set_block_list(Json::parse(R"(["bash"])"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.of("blocked").back() == blocked(12, "bash"), 10000);
        rig.app->stop();
        QVERIFY(!rig.app->isRunning());
    }

    void stopCutsThePauseShortAndIsFinal()
    {
        Rig rig(Json::parse(R"({"app_list": [], "active": false})")); // an hour between passes
        rig.app->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.count("heartbeat"), std::size_t(1), 10000);
        QVERIFY(rig.app->isRunning());
        rig.app->stop();
        QVERIFY(!rig.app->isRunning());
        rig.app->start();
        QVERIFY(!rig.app->isRunning());
    }

    // A copy of a harmless program under a blocked name: one pass over the real process list
    // reports it once, with its id and its own name.
    void aRealProgramUnderABlockedNameIsReported_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::newRow("named-with-exe") << "tarnwick-blocked-%1.exe";
        QTest::newRow("named-without-exe") << "tarnwick-blocked-%1";
    }
    void aRealProgramUnderABlockedNameIsReported()
    {
        QFETCH(QString, file_name);
        const QString sleep = QStandardPaths::findExecutable("sleep");
        if (sleep.isEmpty())
            QSKIP("no sleep program to copy");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = file_name.arg(QCoreApplication::applicationPid());
        const QString program = dir.filePath(name);
        QVERIFY(QFile::copy(sleep, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess child;
        child.start(program, {"600"});
        QVERIFY(child.waitForStarted(10000));

        const std::string listed = "tarnwick-blocked-" + std::to_string(QCoreApplication::applicationPid()) + ".exe";
        UAPP app(Json{{"app_list", Json::array({listed})}, {"active", true}});
        tarnwick::test::SignalLog log;
        log.record(&app, &UAPP::blocked_app_started, "blocked");
        app.scan_once();
        QCoreApplication::processEvents();
        QCOMPARE(log.of("blocked"), (std::vector<Json>{blocked(child.processId(), name.toStdString().c_str())}));

        child.kill();
        child.waitForFinished(10000);
    }

    // The real worker and the real controller: a copy of a harmless program, started by this test
    // under a blocked name, is ended within one pass and reported under its own name.
    void aBlockedRealProgramIsEndedWithinOnePass_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("list_entry");
        QTest::newRow("named-without-exe") << "tarnwick-blocked-%1"
                                           << "tarnwick-blocked-%1";
        QTest::newRow("named-with-exe") << "tarnwick-blocked-%1.exe"
                                        << "tarnwick-blocked-%1";
        QTest::newRow("name-in-capitals") << "Tarnwick-Blocked-%1"
                                          << "TARNWICK-BLOCKED-%1.EXE";
    }
    void aBlockedRealProgramIsEndedWithinOnePass()
    {
        QFETCH(QString, file_name);
        QFETCH(QString, list_entry);
        const QString sleep = QStandardPaths::findExecutable("sleep");
        if (sleep.isEmpty())
            QSKIP("no sleep program to copy");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pid_text = QString::number(QCoreApplication::applicationPid());
        const QString name = file_name.arg(pid_text);
        const QString program = dir.filePath(name);
        QVERIFY(QFile::copy(sleep, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        tarnwick::agent::testing::PolicyRig rig;
        tarnwick::agent::PolicyServices services;
        services.processes = &tarnwick::platform::system_process_control();
        services.close_tab_keystroke = [] {};
        services.launch_power_command = [](const tarnwick::platform::PowerCommand&) { return false; };
        rig.controller->set_policy_services(services);
        UAPP app(Json{{"app_list", Json::array({list_entry.arg(pid_text).toStdString()})}, {"active", true}});
        QObject::connect(&app, &UAPP::blocked_app_started, rig.controller.get(),
                         &tarnwick::agent::LocalAgentController::blocked_app_started);

        QProcess child;
        child.start(program, {"600"});
        QVERIFY(child.waitForStarted(10000));
        const qint64 pid = child.processId();

        app.scan_once();
        QVERIFY(!tarnwick::platform::process_running(pid));
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(rig.events("blocked_app"),
                 (std::vector<Json>{Json{{"name", name.toLower().toStdString()}, {"pid", pid}}}));
    }
};

QTEST_GUILESS_MAIN(TestAppWorker)
#include "tst_app_worker.moc"
