#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "server/app/crash_log.h"
#include "server/ui/monitor_application.h"
#include "tests/support/widget_test.h"

using namespace tarnwick::monitor;

namespace {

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

        const QByteArray text = read_all(log);
        QCOMPARE(text.count("std::runtime_error: boom in a handler\n\n"), 2);
        QVERIFY(text.contains("In an event handler of Thrower"));
        set_crash_log_path(QString());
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
    tarnwick::test::use_offscreen_platform();
    MonitorApplication app(argc, argv);
    TestMonitorApplication tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_monitor_application.moc"
