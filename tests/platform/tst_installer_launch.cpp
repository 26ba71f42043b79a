// Windows command-line quoting, and the plain detached start used where no elevation prompt exists,
// watched until the program ends.

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "platform/installer_launch.h"

using namespace tarnwick::platform;

class InstallerLaunchTest : public QObject {
    Q_OBJECT

private slots:
    void quotesWindowsArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain-switch") << "/VERYSILENT"
                                      << "/VERYSILENT";
        QTest::newRow("switch-with-equals") << "/COMPONENTS=agent"
                                            << "/COMPONENTS=agent";
        QTest::newRow("path-without-blanks") << R"(C:\Temp\setup.exe)"
                                             << R"(C:\Temp\setup.exe)";
        QTest::newRow("empty") << ""
                               << R"("")";
        QTest::newRow("blank") << "a b"
                               << R"("a b")";
        QTest::newRow("tab") << "a\tb"
                             << "\"a\tb\"";
        QTest::newRow("quote") << "say \"hi\""
                               << "\"say \\\"hi\\\"\"";
        QTest::newRow("backslashes-before-quote") << "a\\\\\"b"
                                                  << "\"a\\\\\\\\\\\"b\"";
        QTest::newRow("trailing-backslash-with-blank") << "C:\\Program Files\\"
                                                       << "\"C:\\Program Files\\\\\"";
        QTest::newRow("inner-backslashes-kept") << R"(C:\a b\c)"
                                                << R"("C:\a b\c")";
        QTest::newRow("json") << "{\"name\": \"Agent\"}"
                              << "\"{\\\"name\\\": \\\"Agent\\\"}\"";
    }
    void quotesWindowsArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(QString::fromStdString(quote_windows_argument(argument.toStdString())), quoted);
    }

    void joinsCommandLine()
    {
        QCOMPARE(QString::fromStdString(windows_command_line({"/NORESTART", "a b", ""})),
                 QString(R"(/NORESTART "a b" "")"));
        QCOMPARE(QString::fromStdString(windows_command_line({})), QString());
    }

    // A script of the test's own, never a downloaded file.
    void startsPlainProcessWithArgumentsAndFolder()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath("record.sh");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > out.tmp && mv out.tmp out.txt\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const LaunchResult result = system_installer_launcher().launch_installer(
            {script.toStdString(), {"/NORESTART", "a b"}, dir.path().toStdString()});
        QCOMPARE(int(result.outcome), int(LaunchResult::Outcome::started));
        QVERIFY(!result.elevated);
        QTRY_VERIFY(QFile::exists(dir.filePath("out.txt")));
        QFile out(dir.filePath("out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(out.readAll()), QFileInfo(dir.path()).canonicalFilePath() + "\n/NORESTART\na b\n");
    }

    // The started program is watched without waiting for it: running until it ends, then ended.
    void startedProgramIsWatchedUntilItEnds()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath("wait.sh");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.05; done\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const LaunchResult result =
            system_installer_launcher().launch_installer({script.toStdString(), {}, dir.path().toStdString()});
        QCOMPARE(int(result.outcome), int(LaunchResult::Outcome::started));
        QVERIFY(result.process);
        QVERIFY(!result.process->has_ended());
        QFile go(dir.filePath("go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(result.process->has_ended(), 20000);
    }

    void missingProgramFails()
    {
        QTemporaryDir dir;
        const LaunchResult result = start_program({dir.filePath("none.exe").toStdString(), {}, {}});
        QCOMPARE(int(result.outcome), int(LaunchResult::Outcome::failed));
        QVERIFY(!result.detail.empty());
    }
};

QTEST_GUILESS_MAIN(InstallerLaunchTest)
#include "tst_installer_launch.moc"
