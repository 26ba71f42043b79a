// The process service on a child of this test: listing, names, users, open files, termination,
// kill and waiting. The child is this same program started in a child mode.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/processes.h"

using namespace tarnwick::platform;

namespace {

// Child mode: hold `path` open, optionally ignore SIGTERM, say "ready" and wait for stdin to close.
// With `undumpable`, no other process of this account may read its executable link.
int run_child(const char* path, bool ignore_term, bool undumpable)
{
    if (ignore_term)
        std::signal(SIGTERM, SIG_IGN);
    if (undumpable)
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::ifstream held(path);
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// Child mode: as another account that cannot read the other process's executable link (nobody when
// this runs as root), print the name the list gives for `pid` and the one process_name gives.
int run_name_reader(const char* pid_text)
{
    if (::geteuid() == 0) {
        const gid_t none[] = {65534};
        if (::setgroups(1, none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 3;
    }
    const ProcessId pid = std::strtoll(pid_text, nullptr, 10);
    std::string listed = "<not listed>";
    for (const ProcessInfo& p : list_processes())
        if (p.pid == pid)
            listed = p.name;
    std::cout << listed << "\n" << process_name(pid).value_or("<none>") << std::endl;
    return 0;
}

// The state letter of a process, or 0 when it is gone.
char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

std::string current_user()
{
    passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : std::to_string(::getuid());
}

} // namespace

class TestProcesses : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString held_;

    // Starts a child that holds the test file and has said it is ready.
    bool start_child(QProcess& child, bool ignore_term)
    {
        QStringList args{"--child-hold", held_};
        if (ignore_term)
            args << "--ignore-term";
        child.start(QCoreApplication::applicationFilePath(), args);
        if (!child.waitForStarted(10000))
            return false;
        while (!child.canReadLine())
            if (!child.waitForReadyRead(10000))
                return false;
        return child.readLine().trimmed() == "ready";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp_.isValid());
        held_ = temp_.path() + "/held.txt";
        QFile f(held_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("held");
    }

    void childIsListedWithNameUserAndOpenFile()
    {
        QProcess child;
        QVERIFY(start_child(child, false));
        const ProcessId pid = child.processId();
        const std::string exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();

        const auto all = list_processes();
        auto it = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
        QVERIFY(it != all.end());
        QCOMPARE(it->name, exe);
        QCOMPARE(it->user, current_user());
        QCOMPARE(process_name(pid).value_or("<none>"), exe);
        QCOMPARE(process_user(pid), current_user());
        QVERIFY(process_running(pid));

        const auto files = process_open_files(pid);
        QVERIFY(files.has_value());
        const std::string canonical = QFileInfo(held_).canonicalFilePath().toStdString();
        QVERIFY(std::find(files->begin(), files->end(), canonical) != files->end());
        for (const auto& f : *files)
            QVERIFY(!f.empty() && f[0] == '/');

        child.closeWriteChannel();
        QVERIFY(wait_for_process_exit(pid, std::chrono::milliseconds(-1)));
        QVERIFY(child.waitForFinished(10000));
    }

    // Where the executable link cannot be read, the name is not cut to the kernel's 15-byte short
    // name: a copy of this program under a long name is listed and named in full.
    void longNameIsReadInFullWithoutTheExecutableLink()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QStringLiteral("tarnwick-name-longer-than-fifteen");
        const QString program = dir.filePath(name);
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther));
        QProcess child;
        child.start(program, {"--child-hold", held_, "--undumpable"});
        QVERIFY(child.waitForStarted(10000));
        while (!child.canReadLine())
            QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));

        QProcess reader;
        reader.start(QCoreApplication::applicationFilePath(), {"--read-name", QString::number(child.processId())});
        QVERIFY(reader.waitForFinished(10000));
        QCOMPARE(reader.exitCode(), 0);
        const QList<QByteArray> lines = reader.readAllStandardOutput().split('\n');
        QVERIFY(lines.size() >= 2);
        QCOMPARE(QString::fromUtf8(lines[0]), name);
        QCOMPARE(QString::fromUtf8(lines[1]), name);

        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
    }

    // A child that has exited but is not yet reaped is no running program.
    void exitedChildNotYetReapedIsNotListed()
    {
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0)
            ::_exit(0);
        QTRY_COMPARE_WITH_TIMEOUT(state_of(pid), 'Z', 10000);
        const auto all = list_processes();
        const bool listed =
            std::any_of(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == ProcessId(pid); });
        QVERIFY(!process_running(pid));
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(!listed);
    }

    void terminateEndsAPoliteChild()
    {
        QProcess child;
        QVERIFY(start_child(child, false));
        const ProcessId pid = child.processId();
        QVERIFY(terminate_process(pid));
        QVERIFY(wait_for_process_exit(pid, std::chrono::seconds(30)));
        QVERIFY(!process_running(pid)); // a zombie not yet reaped has exited
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    void killEndsAChildThatIgnoresTerminate()
    {
        QProcess child;
        QVERIFY(start_child(child, true));
        const ProcessId pid = child.processId();
        QVERIFY(terminate_process(pid));
        // It ignores the request, so the wait runs out.
        QVERIFY(!wait_for_process_exit(pid, std::chrono::milliseconds(100)));
        QVERIFY(process_running(pid));
        QVERIFY(kill_process(pid));
        QVERIFY(wait_for_process_exit(pid, std::chrono::seconds(30)));
        QVERIFY(child.waitForFinished(10000));
    }

    void unknownProcesses_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
        QTest::newRow("too-large") << qint64(1ll << 40);
    }
    void unknownProcesses()
    {
        QFETCH(qint64, pid);
        QVERIFY(!process_name(pid));
        QVERIFY(!process_open_files(pid));
        QVERIFY(process_user(pid).empty());
        QVERIFY(!terminate_process(pid));
        QVERIFY(!kill_process(pid));
        QVERIFY(!process_running(pid));
        QVERIFY(wait_for_process_exit(pid, std::chrono::milliseconds(0)));
    }

    void selfAndSystemControl()
    {
        QCOMPARE(current_process_id(), static_cast<ProcessId>(QCoreApplication::applicationPid()));
        QCOMPARE(system_process_control().self(), current_process_id());
        QVERIFY(system_process_control().open_files(current_process_id()).has_value());
    }
};

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--read-name") == 0)
            return run_name_reader(argv[i + 1]);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--child-hold") != 0)
            continue;
        const char* option = i + 2 < argc ? argv[i + 2] : "";
        return run_child(argv[i + 1], std::strcmp(option, "--ignore-term") == 0,
                         std::strcmp(option, "--undumpable") == 0);
    }
    QCoreApplication app(argc, argv);
    TestProcesses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processes.moc"
