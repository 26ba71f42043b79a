// scripts/run-local.sh as a newcomer uses it on a machine without a display: it starts the agent
// and the console on a virtual display large enough for the console, the console proposes the
// port that the run's agent listens on, and Ctrl+C ends the run but keeps what the lesson produced.

#include <QtTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <csignal>
#include <unistd.h>

#include "protocol/json.h"
#include "protocol/json_text.h"
#include "server/core/ip_range_scanner.h"
#include "tests/e2e/x11_desktop.h"

using namespace tarnwick;

namespace {

constexpr int WAIT_MS = 60000;

QString captured(const QByteArray& text, const QString& pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(QString::fromUtf8(text));
    return match.hasMatch() ? match.captured(1) : QString();
}

QByteArray file_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestRunLocal : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    QProcess run_;
    QByteArray output_;
    QString run_data_;
    QString scratch_;
    QString display_;
    QString xauthority_;
    QString grab_;
    int agent_port_ = 0;
    QString pc_name_;

    QByteArray output()
    {
        output_ += run_.readAllStandardOutput();
        return output_;
    }
    QString console_data() const { return scratch_ + "/console/home/.local/share/Morv Tech/Tarnwick TCP/monitor"; }
    // The run ends as at a terminal: Ctrl+C reaches the whole process group.
    void interrupt_run(int signal)
    {
        if (run_.state() != QProcess::NotRunning)
            ::kill(-pid_t(run_.processId()), signal);
    }
    std::optional<std::string> stored(const char* table, const char* key)
    {
        SQLite::Database db((console_data() + "/monitor.db").toStdString(), SQLite::OPEN_READONLY, 10000);
        SQLite::Statement query(db, std::string("SELECT value FROM ") + table + " WHERE key = ?");
        query.bind(1, key);
        if (!query.executeStep())
            return std::nullopt;
        return query.getColumn(0).getString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        run_data_ = root_.path() + "/run-data";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A machine without a desktop.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"})
            env.remove(name);
        env.insert("TARNWICK_RUN_DATA", run_data_);
        QDir().mkpath(root_.path() + "/tmp");
        env.insert("TMPDIR", root_.path() + "/tmp");
        run_.setProcessEnvironment(env);
        run_.setProcessChannelMode(QProcess::MergedChannels);
        run_.setChildProcessModifier([] { ::setpgid(0, 0); });
        run_.start("bash",
                   {QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/run-local.sh"), QStringLiteral(TARNWICK_BUILD_DIR)});
        QVERIFY(run_.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(output().contains("(or by hand:") || run_.state() == QProcess::NotRunning, WAIT_MS);
        QVERIFY2(run_.state() == QProcess::Running, output().constData());
        qInfo("%s", output().constData());

        agent_port_ = captured(output(), R"(listens on 127\.0\.0\.1:(\d+))").toInt();
        pc_name_ = captured(output(), R"(Tarnwick TCP Agent \((.+)\) listens)");
        scratch_ = captured(output(), R"(The run's private folders: (.+) \(removed)");
        display_ = captured(output(), R"(DISPLAY=(:\d+) )");
        xauthority_ = captured(output(), R"(XAUTHORITY=(\S+) )");
        grab_ = captured(output(), R"(XAUTHORITY=\S+ (\S+) picture\.png)");
        QVERIFY(agent_port_ > 0);
        QVERIFY(!scratch_.isEmpty() && QFileInfo(scratch_).isDir());
    }

    void cleanupTestCase()
    {
        interrupt_run(SIGTERM);
        if (!run_.waitForFinished(30000)) {
            interrupt_run(SIGKILL);
            run_.waitForFinished(10000);
        }
    }

    void virtualDisplayFitsTheConsoleAndCanBePictured()
    {
        QVERIFY2(!display_.isEmpty() && !xauthority_.isEmpty(), output().constData());
        QVERIFY(output().contains("Virtual display " + display_.toLatin1() + " (1920x1080)"));
        qputenv("XAUTHORITY", xauthority_.toLocal8Bit());
        test::Desktop desk(display_);
        QVERIFY(desk.ok());
        const QImage blank = desk.grab_screen();
        QCOMPARE(blank.size(), QSize(1920, 1080));
        std::optional<test::ScreenWindow> console;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const test::ScreenWindow& w : desk.visible_windows())
                    if (w.title.startsWith("Tarnwick Monitor TCP v"))
                        console = w;
                return console.has_value();
            }(),
            WAIT_MS);
        // No window manager maximises it there: the run gives it the whole screen.
        QCOMPARE(console->geometry, QRect(0, 0, 1920, 1080));
        // Drawn, and no longer changing.
        QImage last;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage now = desk.grab_screen();
                const bool settled = now != blank && now == last;
                last = now;
                return settled;
            }(),
            WAIT_MS);

        // The picture the run says how to take.
        const QString picture = root_.path() + "/picture.png";
        QProcess grab;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        env.insert("XAUTHORITY", xauthority_);
        grab.setProcessEnvironment(env);
        grab.setProcessChannelMode(QProcess::ForwardedChannels);
        grab.start(grab_, {picture});
        QVERIFY(grab.waitForFinished(WAIT_MS));
        QCOMPARE(grab.exitCode(), 0);
        QCOMPARE(QImage(picture).size(), QSize(1920, 1080));
        const QString folder = qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            QFile::remove(folder + "/run_local_console.png");
            QFile::copy(picture, folder + "/run_local_console.png");
        }
    }

    // The console's port is the one its dashboard shows as the agents' port and the default of
    // the PC port in its settings and lab wizard; a scan with it finds the run's agent.
    void consoleProposesTheAgentsPort()
    {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(console_data() + "/monitor.db") &&
                                     stored("tcp_config", "monitor_id").has_value(),
                                 WAIT_MS);
        QCOMPARE(stored("tcp_config", "port").value_or(""), std::to_string(agent_port_));

        const QString provisioning =
            scratch_ + "/agent/programdata/Morv Tech/Tarnwick TCP/agent/config/provisioning.json";
        const Json provisioned = protocol::parse_json_text(file_text(provisioning).toStdString());
        const std::string token = provisioned.value("auth_token", "");
        QVERIFY(!token.empty());
        monitor::IPRangeScanner scanner(agent_port_, 2.0, 4, token, "monitor-runcheck01", "Run check");
        const auto devices = scanner.scan("127.0.0.1");
        QCOMPARE(int(devices.size()), 1);
        QCOMPARE(QString::fromStdString(devices[0].value("pc_name", "")), pc_name_);
    }

    // Ctrl+C ends the run: its private folders go, the lesson's files stay where the run said.
    void interruptedRunKeepsTheLessonsFiles()
    {
        QVERIFY(output().contains("What the lesson produced stays in " + run_data_.toUtf8()));
        // Where the console saves attendance sheets and submitted work, and its received files.
        QStringList files;
        for (const char* key :
             {"attendance/save_dir", "sessions/attendance_save_dir", "sessions/submission_save_dir"}) {
            const auto folder = stored("settings", key);
            QVERIFY2(folder.has_value(), key);
            files << QString::fromStdString(*folder) + "/" + QString::fromLatin1(key).replace('/', '-') + ".txt";
        }
        files << console_data() + "/data/screenshots/shot.png" << console_data() + "/data/collected_files/PC/file.txt";
        for (const QString& file : files)
            QVERIFY2(write_file(file, "lesson"), qPrintable(file));
        QStringList kept;
        for (const QString& file : files)
            kept << QFileInfo(file).canonicalFilePath();

        const qsizetype before = output().size();
        interrupt_run(SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(run_.state() == QProcess::NotRunning, WAIT_MS);
        QVERIFY(!QFileInfo::exists(scratch_));
        for (const QString& file : kept) {
            QVERIFY2(file.startsWith(QFileInfo(run_data_).canonicalFilePath() + "/"), qPrintable(file));
            QCOMPARE(file_text(file), QByteArray("lesson"));
        }
        QVERIFY2(output().mid(before).contains("What the lesson produced stays in " + run_data_.toUtf8()),
                 output().mid(before).constData());
    }
};

QTEST_GUILESS_MAIN(TestRunLocal)
#include "tst_run_local.moc"
