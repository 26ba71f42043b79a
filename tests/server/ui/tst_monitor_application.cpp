#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include <sys/resource.h>

#include "server/app/crash_log.h"
#include "server/ui/monitor_application.h"
#include "tests/support/widget_test.h"

using namespace tarnwick::monitor;

namespace console_test {

// Exported (the test links with ENABLE_EXPORTS), so the logged call chain can name it.
[[noreturn]] void fail_at_start_up()
{
    throw std::logic_error("policy file unreadable");
}

} // namespace console_test

namespace {

constexpr const char* CHILD_CRASH_LOG = "TARNWICK_MONITOR_TEST_CRASH_LOG";

class Thrower : public QObject {
    Q_OBJECT
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("boom in a handler");
        return QObject::event(e);
    }
};

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMonitorApplication : public QObject {
    Q_OBJECT

private slots:
    void aFailureInAnEventHandlerIsLoggedAndTheLoopGoesOn()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("crash.log"));
        set_crash_log_path(log);
        Thrower thrower;
        QEvent sent(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(&thrower, &sent), false);
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        bool later = false;
        QTimer::singleShot(0, this, [&later] { later = true; });
        QTRY_VERIFY(later);

        // Each entry: the place, the failure, the chain of the handler that caught it, an empty line.
        const QByteArray text = read_all(log);
        QCOMPARE(text.count("Traceback:\n  In an event handler of Thrower\nstd::runtime_error: boom in a handler\n"
                            "Stack (most recent call first):\n  "),
                 2);
        QCOMPARE(text.count("QCoreApplication::notifyInternal2"), 2);
        QCOMPARE(text.count("TestMonitorApplication::aFailureInAnEventHandlerIsLoggedAndTheLoopGoesOn()"), 2);
        QVERIFY(text.endsWith("]\n\n"));
        QCOMPARE(text.count("\n\n"), 2);
        set_crash_log_path(QString());
    }

    void failureThatNothingCatchesIsLoggedWithItsThrow()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("crash.log"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(CHILD_CRASH_LOG, log);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray text = read_all(log);
        QVERIFY2(text.startsWith("Traceback:\n  Unhandled failure, the console ends\n"
                                 "std::logic_error: policy file unreadable\nStack (most recent call first):\n  "),
                 text.constData());
        QVERIFY2(text.contains("console_test::fail_at_start_up()"), text.constData());
        QVERIFY(text.endsWith("\n\n"));
        // The default handling still reports it on the error stream.
        QVERIFY(child.readAllStandardError().contains("policy file unreadable"));
    }

    void crashLogEntriesAreAppended()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("crash.log"));
        set_crash_log_path(log);
        log_crash("ValueError", "first", "At start-up");
        log_crash("KeyError", "second", "At start-up");
        QCOMPARE(read_all(log), QByteArray("Traceback:\n  At start-up\nValueError: first\n\n"
                                           "Traceback:\n  At start-up\nKeyError: second\n\n"));
        set_crash_log_path(QString());
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(CHILD_CRASH_LOG)) {
        // The child ends through std::abort; it leaves no core file behind.
        struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        set_crash_log_path(qEnvironmentVariable(CHILD_CRASH_LOG));
        install_terminate_hook();
        console_test::fail_at_start_up();
    }
    tarnwick::test::use_offscreen_platform();
    MonitorApplication app(argc, argv);
    TestMonitorApplication tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_monitor_application.moc"
