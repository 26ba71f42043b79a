// Watchdog, single-instance lock and exception hooks. Tests that need a second process run this
// binary again in a child mode chosen by TARNWICK_SHELL_TEST_CHILD.

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

#include "agent/ui/agent_application.h"
#include "agent/shell/exception_logging.h"
#include "agent/shell/single_instance_lock.h"
#include "agent/shell/watchdog.h"
#include "platform/thread_entry.h"
#include "shell_test_support.h"

using namespace tarnwick::agent;
using namespace tarnwick::agent::test;

namespace shell_test {

// Exported (the test links with ENABLE_EXPORTS), so the logged call chain can name it.
[[noreturn]] void throw_logic_error()
{
    throw std::logic_error("start-up failed");
}

} // namespace shell_test

namespace {

constexpr const char* CHILD_MODE = "TARNWICK_SHELL_TEST_CHILD";

// An event whose handler raises, to show that the event loop survives it.
class RaisingObject : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("slot failed");
        return QObject::event(e);
    }
};

int run_child(int argc, char** argv)
{
    // Children that end through std::abort leave no core file behind.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const QByteArray mode = qgetenv(CHILD_MODE);

    if (mode == "hold-lock") {
        if (!acquire_single_instance_lock()) {
            std::fputs("refused\n", stdout);
            return 0;
        }
        std::fputs("acquired\n", stdout);
        std::fflush(stdout);
        // Held until the parent closes our input or kills us.
        char line[16];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        release_single_instance_lock();
        return 0;
    }
    if (mode == "exit-codes") {
        // Each start records its arguments and takes the next code of the list.
        const QString record = qEnvironmentVariable("TARNWICK_SHELL_TEST_RECORD");
        QFile file(record);
        file.open(QIODevice::ReadWrite | QIODevice::Append);
        const int run = static_cast<int>(QFile(record).size() ? read_file(record).count('\n') : 0);
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        file.write(args.join(' ').toUtf8() + '\n');
        file.close();
        const QList<QByteArray> codes = qgetenv("TARNWICK_SHELL_TEST_CODES").split(',');
        return codes.value(run, "0").toInt();
    }
    if (mode == "main-escape") {
        install_exception_logging();
        shell_test::throw_logic_error();
    }
    if (mode == "thread-escape") {
        install_exception_logging();
        std::thread worker([] {
            set_current_thread_name("tcp-agent-heartbeat");
            throw std::runtime_error("heartbeat failed");
        });
        worker.join();
        return 0;
    }
    if (mode == "guarded-thread-escape") {
        install_exception_logging();
        std::thread worker =
            tarnwick::platform::start_thread("tcp-agent-beat", [] { throw std::runtime_error("heartbeat failed"); });
        worker.join();
        // Only that thread ended: the process goes on and says so.
        std::printf("still running\n");
        return 0;
    }
    if (mode == "qt-message") {
        install_exception_logging();
        qWarning("socket notifier misused");
        qCritical("style sheet unreadable");
        return 0;
    }
    if (mode == "event-loop") {
        AgentApplication app(argc, argv);
        install_exception_logging();
        RaisingObject object;
        QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(3); });
        return app.exec();
    }
    return 99;
}

QProcessEnvironment child_environment(const QByteArray& mode, const QString& data_root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD_MODE), QString::fromLatin1(mode));
    env.insert(QStringLiteral("PROGRAMDATA"), data_root);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), data_root);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct FakeLauncher {
    QList<int> codes;
    QStringList programs;
    QList<QStringList> arguments;
    int operator()(const QString& program, const QStringList& args)
    {
        programs << program;
        arguments << args;
        return codes.isEmpty() ? 0 : codes.takeFirst();
    }
};

} // namespace

class TestAgentProcess : public QObject {
    Q_OBJECT
private slots:
    void watchdogRestartsUntilTheChildEndsWithZero_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("clean-exit-ends-watchdog") << QList<int>{0};
        QTest::newRow("one-failure-then-clean") << QList<int>{1, 0};
        QTest::newRow("crash-codes-then-clean") << QList<int>{-1, 255, 2, 0};
    }
    void watchdogRestartsUntilTheChildEndsWithZero()
    {
        QFETCH(QList<int>, codes);
        auto launcher = std::make_shared<FakeLauncher>();
        launcher->codes = codes;
        QStringList log;
        QList<qint64> sleeps;
        WatchdogOptions options;
        options.watch = true;
        options.program = QStringLiteral("/opt/agent/tarnwick-agent");
        options.launcher = [launcher](const QString& p, const QStringList& a) { return (*launcher)(p, a); };
        options.sleep = [&](std::chrono::milliseconds d) { sleeps << d.count(); };
        options.log = [&](const std::string& line) { log << QString::fromStdString(line); };
        bool ran_agent = false;
        static char name[] = "tarnwick-agent";
        static char extra[] = "--verbose";
        char* argv[] = {name, extra, nullptr};
        int argc = 2;

        QCOMPARE(run_entrypoint(
                     argc, argv,
                     [&](int&, char**) {
                         ran_agent = true;
                         return 0;
                     },
                     options),
                 0);

        QVERIFY(!ran_agent);
        QCOMPARE(launcher->programs.size(), codes.size());
        for (const QStringList& args : launcher->arguments)
            QCOMPARE(args, QStringList{QStringLiteral("--tarnwick-agent-child")});
        QStringList expected_log;
        QList<qint64> expected_sleeps;
        for (int code : codes) {
            if (code == 0)
                continue;
            expected_log << QStringLiteral("Agent exited unexpectedly with code %1; restarting in 5 seconds").arg(code);
            expected_sleeps << 5000;
        }
        QCOMPARE(log, expected_log);
        QCOMPARE(sleeps, expected_sleeps);
    }

    void agentRunsDirectly_data()
    {
        QTest::addColumn<bool>("watch");
        QTest::addColumn<bool>("child_flag");
        QTest::newRow("child-flag-in-watched-build") << true << true;
        QTest::newRow("unwatched-build") << false << false;
    }
    void agentRunsDirectly()
    {
        QFETCH(bool, watch);
        QFETCH(bool, child_flag);
        WatchdogOptions options;
        options.watch = watch;
        int launches = 0;
        options.launcher = [&](const QString&, const QStringList&) {
            ++launches;
            return 0;
        };
        static char name[] = "tarnwick-agent";
        static char flag[] = "--tarnwick-agent-child";
        char* argv[] = {name, flag, nullptr};
        int argc = child_flag ? 2 : 1;
        int seen_argc = 0;
        QCOMPARE(run_entrypoint(
                     argc, argv,
                     [&](int& a, char**) {
                         seen_argc = a;
                         return 42;
                     },
                     options),
                 42);
        QCOMPARE(launches, 0);
        QCOMPARE(seen_argc, argc);
    }

    void startUpErrorIsLoggedAndEndsWithNonZero()
    {
        QTemporaryDir dir;
        ScopedEnv program_data("PROGRAMDATA", dir.path().toUtf8());
        static char name[] = "tarnwick-agent";
        char* argv[] = {name, nullptr};
        int argc = 1;
        WatchdogOptions options;
        options.watch = false;
        QCOMPARE(run_entrypoint(
                     argc, argv, [](int&, char**) -> int { throw std::runtime_error("no database"); }, options),
                 1);
        const QByteArray text = read_file(log_file_under(dir.path()));
        QVERIFY2(text.contains(" Unhandled exception\nstd::runtime_error: no database\n"), text.constData());
    }

    void watchdogWithRealChildren()
    {
        QTemporaryDir dir;
        const QString record = dir.path() + QStringLiteral("/runs.txt");
        ScopedEnv mode(CHILD_MODE, "exit-codes");
        ScopedEnv record_env("TARNWICK_SHELL_TEST_RECORD", record.toUtf8());
        ScopedEnv codes("TARNWICK_SHELL_TEST_CODES", "7,0");
        QStringList log;
        WatchdogOptions options;
        options.watch = true;
        options.program = QCoreApplication::applicationFilePath();
        options.sleep = [](std::chrono::milliseconds) {};
        options.log = [&](const std::string& line) { log << QString::fromStdString(line); };
        QCOMPARE(watch_agent_child(options), 0);
        QCOMPARE(QString::fromUtf8(read_file(record)),
                 QStringLiteral("--tarnwick-agent-child\n--tarnwick-agent-child\n"));
        QCOMPARE(log, QStringList{QStringLiteral("Agent exited unexpectedly with code 7; restarting in 5 seconds")});
    }

    void launcherReportsAProgramThatCannotStart()
    {
        QTemporaryDir dir;
        QCOMPARE(launch_child_process(dir.path() + QStringLiteral("/missing-program"), {}), -1);
    }

    void secondProcessIsRefusedUntilTheFirstIsGone()
    {
        QTemporaryDir dir;
        QProcess first;
        first.setProcessEnvironment(child_environment("hold-lock", dir.path()));
        first.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(first.waitForStarted());
        QByteArray first_out;
        QTRY_VERIFY_WITH_TIMEOUT((first_out += first.readAllStandardOutput()).contains("acquired"), 20000);

        QProcess second;
        second.setProcessEnvironment(child_environment("hold-lock", dir.path()));
        second.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray("refused\n"));

        // Killed without releasing: the system frees the lock with the process.
        first.kill();
        QVERIFY(first.waitForFinished(30000));

        QProcess third;
        third.setProcessEnvironment(child_environment("hold-lock", dir.path()));
        third.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(third.waitForStarted());
        QByteArray third_out;
        QTRY_VERIFY_WITH_TIMEOUT((third_out += third.readAllStandardOutput()).contains("acquired"), 20000);
        third.closeWriteChannel();
        QVERIFY(third.waitForFinished(30000));
        QCOMPARE(third.exitCode(), 0);
    }

    void releasedLockCanBeTakenByAnotherProcess()
    {
        QTemporaryDir dir;
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().toUtf8());
        QVERIFY(acquire_single_instance_lock());
        QVERIFY(acquire_single_instance_lock()); // this process holds it already

        QProcess refused;
        refused.setProcessEnvironment(child_environment("hold-lock", dir.path()));
        refused.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(refused.waitForFinished(30000));
        QCOMPARE(refused.readAllStandardOutput(), QByteArray("refused\n"));

        release_single_instance_lock();
        release_single_instance_lock(); // a second release does nothing

        QProcess taken;
        taken.setProcessEnvironment(child_environment("hold-lock", dir.path()));
        taken.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(taken.waitForStarted());
        QByteArray taken_out;
        QTRY_VERIFY_WITH_TIMEOUT((taken_out += taken.readAllStandardOutput()).contains("acquired"), 20000);
        taken.closeWriteChannel();
        QVERIFY(taken.waitForFinished(30000));
    }

    void lockThatCannotBeCreatedLetsTheAgentRun()
    {
        QTemporaryDir dir;
        ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/missing")).toUtf8());
        QVERIFY(acquire_single_instance_lock());
        release_single_instance_lock();
    }

    void unhandledErrorsReachTheLog_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("ends_cleanly");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QStringList>("expected");
        // An error that nothing caught is logged with the chain down to its throw; one that the
        // event loop caught, with the chain of the place that caught it.
        QTest::newRow("main-thread") << QByteArray("main-escape") << false << 0
                                     << QStringList{
                                            " Unhandled exception\n",
                                            "std::logic_error: start-up failed\nStack (most recent call first):\n  ",
                                            "shell_test::throw_logic_error()"};
        QTest::newRow("plain-thread") << QByteArray("thread-escape") << false << 0
                                      << QStringList{" Unhandled thread exception in tcp-agent-heartbeat\n",
                                                     "std::runtime_error: heartbeat failed\n",
                                                     "heartbeat failed\nStack (most recent call first):\n  "};
        QTest::newRow("guarded-thread-ends-alone")
            << QByteArray("guarded-thread-escape") << true << 0
            << QStringList{" Unhandled thread exception in tcp-agent-beat\n", "std::runtime_error: heartbeat failed",
                           "heartbeat failed\nStack (most recent call first):\n  "};
        QTest::newRow("qt-messages") << QByteArray("qt-message") << true << 0
                                     << QStringList{" Qt warning: socket notifier misused\n",
                                                    " Qt critical: style sheet unreadable\n"};
        QTest::newRow("event-loop-goes-on")
            << QByteArray("event-loop") << true << 3
            << QStringList{" Unhandled exception\nstd::runtime_error: slot failed\n",
                           "slot failed\nStack (most recent call first):\n  ",
                           "tarnwick::agent::AgentApplication::notify(QObject*, QEvent*)"};
    }
    void unhandledErrorsReachTheLog()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, ends_cleanly);
        QFETCH(int, exit_code);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QProcess child;
        child.setProcessEnvironment(child_environment(mode, dir.path()));
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray errors = child.readAllStandardError();
        if (ends_cleanly) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), exit_code);
        } else {
            QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, errors.constData());
        }
        const QByteArray text = read_file(log_file_under(dir.path()));
        for (const QString& part : expected)
            QVERIFY2(text.contains(part.toUtf8()), (text + "\n--- stderr:\n" + errors).constData());
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(CHILD_MODE))
        return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestAgentProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agent_process.moc"
