// The real console program on a display of its own, started with a data folder it cannot use: it
// shows a message box with the folder and the reason, and ends with a failure code of its own
// once the box is closed, instead of aborting.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "tests/e2e/screen_checks.h"
#include "tests/e2e/x11_desktop.h"

using namespace tarnwick;
using test::painted;
using test::save_screen;

namespace {

constexpr int WAIT_MS = 30000;
const QString BOX_TITLE = QStringLiteral("Tarnwick TCP Monitor");

} // namespace

class TestConsoleStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!display_.start(1024, 768))
            QSKIP("Xvfb could not be started");
    }

    void unusableDataFolderIsShownAndEndsTheProgram_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a-file-where-a-folder-belongs") << "file-in-the-way"
                                                       << "Not a directory";
        QTest::newRow("a-folder-without-write-rights") << "read-only"
                                                       << "Permission denied";
        QTest::newRow("a-folder-in-place-of-the-database") << "store-in-the-way"
                                                           << "unable to open database file";
    }

    void unusableDataFolderIsShownAndEndsTheProgram()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString data_home = root.filePath("data-home");
        if (kind == "file-in-the-way") {
            QFile blocker(data_home);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (kind == "store-in-the-way") {
            QVERIFY(QDir().mkpath(data_home + "/Morv Tech/Tarnwick TCP/monitor/monitor.db"));
        } else {
            QVERIFY(QDir().mkpath(data_home));
            QVERIFY(QFile::setPermissions(data_home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            QFile probe(data_home + "/probe");
            if (probe.open(QIODevice::WriteOnly)) {
                probe.close();
                probe.remove();
                QFile::setPermissions(data_home,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP("this user writes into folders without write rights");
            }
        }
        const QString folder = data_home + "/Morv Tech/Tarnwick TCP/monitor";

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TARNWICK_TCP_HOST", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT",
                                 "TARNWICK_TCP_AUTH_TOKEN", "TARNWICK_MONITOR_ID", "TARNWICK_MONITOR_NAME",
                                 "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"})
            env.remove(name);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = root.filePath(QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(dir));
            env.insert(name, dir);
        }
        QFile::setPermissions(env.value("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("XDG_DATA_HOME", data_home);
        env.insert("DISPLAY", display_.name());
        env.insert("QT_QPA_PLATFORM", "xcb");

        QProcess console;
        console.setProcessEnvironment(env);
        console.start(QStringLiteral(TARNWICK_MONITOR_PROGRAM), {});
        QVERIFY(console.waitForStarted(WAIT_MS));

        test::Desktop desktop(display_.name());
        QVERIFY(desktop.ok());
        std::optional<test::ScreenWindow> box;
        QElapsedTimer waited;
        waited.start();
        while (!box && console.state() == QProcess::Running && waited.elapsed() < WAIT_MS) {
            QTest::qWait(50);
            box = desktop.find_window(BOX_TITLE);
        }
        if (!box)
            QFAIL(qPrintable("no message box; the program said: " + QString::fromUtf8(console.readAllStandardError())));
        QTRY_VERIFY_WITH_TIMEOUT(painted(desktop, box->geometry), WAIT_MS);
        save_screen(desktop, "console_start_" + kind);

        // The box waits for the person in front of it; nothing has ended yet.
        QCOMPARE(console.state(), QProcess::Running);
        desktop.focus(box->id);
        desktop.type("\n");
        QVERIFY(console.waitForFinished(WAIT_MS));
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 1);
        const QString errors = QString::fromUtf8(console.readAllStandardError());
        QVERIFY2(errors.contains("Tarnwick TCP Monitor cannot use its data folder."), qPrintable(errors));
        QVERIFY2(errors.contains(folder), qPrintable(errors));
        QVERIFY2(errors.contains(reason), qPrintable(errors));
        QFile::setPermissions(data_home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    test::PrivateDisplay display_;
};

QTEST_GUILESS_MAIN(TestConsoleStart)
#include "tst_console_start.moc"
