#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <memory>

#include "server/app/attendance_intake.h"
#include "server/app/session_authority.h"
#include "server/config/monitor_store.h"
#include "tests/server/app/session_test_fakes.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;

namespace {

// 09:05 local (one hour east of UTC) on 4 March.
const QDateTime kNow(QDate(2025, 3, 4), QTime(8, 5, 0), QTimeZone::utc());

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

int row_count(const QString& path)
{
    return static_cast<int>(read_all(path).count("\r\n"));
}

struct Rig {
    Rig() : clock(static_cast<double>(kNow.toMSecsSinceEpoch()) / 1000.0)
    {
        if (!dir.isValid())
            qFatal("no temporary folder");
        QDir(dir.path()).mkpath(QStringLiteral("home/Documents"));
        QDir(dir.path()).mkpath(QStringLiteral("work"));
        store = std::make_unique<MonitorStore>(dir.filePath(QStringLiteral("monitor.db")), false);
        host.records = {{"PC-07", device_record("B208")}, {"PC-08", device_record("B208")}};
        sessions = std::make_unique<SessionAuthority>(sink, prompter, log, clock, *store, host, timers);
        intake = std::make_unique<AttendanceIntake>(
            sink, prompter, log, clock, *store, *sessions, attendance_host,
            [this] { return QStringLiteral("attendance-%1").arg(++ids, 12, 10, QLatin1Char('0')); }, home(),
            dir.filePath(QStringLiteral("work")));
    }
    QString home() const { return dir.filePath(QStringLiteral("home")); }
    QString documents() const { return dir.filePath(QStringLiteral("home/Documents")); }
    // A 45-minute session "Networks" on PC-07 whose sheets go to `attendance_dir`.
    std::string start_session(const QString& attendance_dir)
    {
        host.wizard_answer = {{"name", "Networks"},
                              {"duration_minutes", 45},
                              {"storage", {{"attendance_dir", attendance_dir.toStdString()}, {"submission_dir", ""}}},
                              {"targets", {"PC-07"}}};
        sessions->start_session("ALL");
        return sessions->active_sessions()["session"]["session_id"].get<std::string>();
    }
    // A manual prompt to PC-07 and PC-08 with the sheet typed as `save_path`.
    std::string prompt(const QString& save_path)
    {
        attendance_host.selected = {"PC-07", "PC-08"};
        attendance_host.answer =
            AttendancePromptParams{QStringLiteral("Networks"), QStringLiteral("Routing"), save_path};
        intake->prompt_attendance_for_selected();
        return sink.sent.back().params["attendance_prompt_id"].get<std::string>();
    }
    bool logged(const std::string& line) const
    {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }

    ManualClock clock;
    FakeCommandSink sink;
    ScriptedPrompter prompter;
    RecordingLog log;
    QTemporaryDir dir;
    std::unique_ptr<MonitorStore> store;
    FakeSessionHost host;
    FakeTimers timers;
    FakeAttendanceHost attendance_host;
    int ids = 0;
    std::unique_ptr<SessionAuthority> sessions;
    std::unique_ptr<AttendanceIntake> intake;
};

Json captured(const std::string& prompt_id, const std::string& timestamp = "2025-03-04 09:07:11")
{
    Json record = {
        {"surname", "Okafor"},     {"initials", "C"},   {"stunumber", "2201"},     {"timestamp", timestamp},
        {"likely_present", false}, {"idle_seconds", 0}, {"session_locked", false}, {"session_name", "Networks"},
        {"topic", "Routing"}};
    if (!prompt_id.empty())
        record["attendance_prompt_id"] = prompt_id;
    return {{"data", record}, {"pc_name", "PC-07"}};
}

} // namespace

class TstAttendanceIntake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "CET-1");
        tzset();
    }

    void safeFilenamePart_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("safe");
        QTest::newRow("separators and a slash") << "Lab 3 - Intro/Outro"
                                                << "Lab_3_IntroOutro";
        QTest::newRow("only symbols") << "#!?/"
                                      << "Session";
        QTest::newRow("empty") << ""
                               << "Session";
        QTest::newRow("edges trimmed") << "  _Net works_ "
                                       << "Net_works";
        QTest::newRow("other scripts kept") << QStringLiteral("Ωmega 数学") << QStringLiteral("Ωmega_数学");
    }
    void safeFilenamePart()
    {
        QFETCH(QString, value);
        QFETCH(QString, safe);
        QCOMPARE(safe_filename_part(value), safe);
    }

    void attendanceFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("file");
        QTest::newRow("4 March 09:05 local") << "Networks" << kNow << "Attendance_Networks_4_mar_09H05.csv";
        QTest::newRow("December evening")
            << "Lab 3 - Intro/Outro" << QDateTime(QDate(2025, 12, 24), QTime(22, 30), QTimeZone::utc())
            << "Attendance_Lab_3_IntroOutro_24_dec_23H30.csv";
        QTest::newRow("no name") << "" << kNow << "Attendance_Session_4_mar_09H05.csv";
    }
    void attendanceFilename()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, when);
        QFETCH(QString, file);
        QCOMPARE(attendance_filename(name, when), file);
    }

    void normalizeSavePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("other suffix replaced") << "/srv/attendance.txt"
                                               << "/srv/attendance.csv";
        QTest::newRow("no suffix") << "/srv/sheet"
                                   << "/srv/sheet.csv";
        QTest::newRow("csv in capitals kept") << "/srv/Sheet.CSV"
                                              << "/srv/Sheet.CSV";
        QTest::newRow("last suffix only") << "/srv/archive.tar.gz"
                                          << "/srv/archive.tar.csv";
        QTest::newRow("dot in a folder") << "/srv/v1.2/sheet"
                                         << "/srv/v1.2/sheet.csv";
        QTest::newRow("leading dot is no suffix") << "/srv/.sheet"
                                                  << "/srv/.sheet.csv";
        QTest::newRow("empty takes the default") << ""
                                                 << "/default/Attendance_X.csv";
    }
    void normalizeSavePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, normalized);
        QCOMPARE(normalize_attendance_save_path(path, QStringLiteral("/default/Attendance_X.csv")), normalized);
    }

    void sheetSafeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safe");
        QTest::newRow("equals") << "=1+2"
                                << "'=1+2";
        QTest::newRow("plus") << "+44"
                              << "'+44";
        QTest::newRow("minus") << "-1"
                               << "'-1";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("tab") << "\tx"
                             << "'\tx";
        QTest::newRow("carriage return") << "\rx"
                                         << "'\rx";
        QTest::newRow("plain") << "Smith-Jones"
                               << "Smith-Jones";
        QTest::newRow("empty") << ""
                               << "";
    }
    void sheetSafeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, safe);
        QCOMPARE(sheet_safe_text(text), safe);
    }

    void manualPromptAndGoldenSheet()
    {
        Rig rig;
        rig.attendance_host.lab = QStringLiteral("B208");
        const QString typed = rig.dir.filePath(QStringLiteral("sheets/attendance.txt"));
        const std::string id = rig.prompt(typed);

        QCOMPARE(rig.attendance_host.dialog_defaults.size(), std::size_t(1));
        QCOMPARE(rig.attendance_host.dialog_defaults[0].first, QStringLiteral("Lab Session"));
        QCOMPARE(rig.attendance_host.dialog_defaults[0].second,
                 rig.documents() + QStringLiteral("/Attendance_Lab_Session_4_mar_09H05.csv"));
        QCOMPARE(rig.sink.sent.size(), std::size_t(2));
        QCOMPARE(rig.sink.sent[0].command, std::string("show_attendance"));
        QVERIFY(rig.sink.sent[0].track);
        QCOMPARE(rig.sink.sent[0].operation_title, std::string("Sending attendance prompt"));
        const Json expected_prompt = {
            {"attendance_prompt_id", "attendance-000000000001"}, {"session_name", "Networks"}, {"topic", "Routing"}};
        QCOMPARE(rig.sink.sent[0].params, expected_prompt);
        QVERIFY(rig.logged("ATTENDANCE PROMPT [PC-07, PC-08] Networks"));
        const QString sheet = rig.dir.filePath(QStringLiteral("sheets/attendance.csv"));
        QCOMPARE(rig.intake->attendance_prompts().at(id)["save_path"], Json(sheet.toStdString()));
        QCOMPARE(rig.intake->attendance_prompts().at(id)["group"], Json("B208"));
        QCOMPARE(rig.store->value(QString::fromLatin1(ATTENDANCE_SAVE_DIR_KEY)).toString(),
                 rig.dir.filePath(QStringLiteral("sheets")));

        // The lab shown later does not change the prompt's group.
        rig.attendance_host.lab = QStringLiteral("A101");
        QVERIFY(rig.intake->save_attendance_event(captured(id), "{}"));
        QVERIFY(rig.logged("ATTENDANCE saved [PC-07]: " + sheet.toStdString()));
        QVERIFY(!rig.intake->save_attendance_event(captured(id), "{}"));
        QVERIFY(rig.logged("ATTENDANCE duplicate ignored [PC-07]"));

        const QByteArray golden = "\xEF\xBB\xBF"
                                  "Attendance Session,Networks\r\n"
                                  "Brindlemark Format,1\r\n"
                                  "Module Code,\r\n"
                                  "Module,Routing\r\n"
                                  "Group,B208\r\n"
                                  "Block,\r\n"
                                  "Date,2025-03-04\r\n"
                                  "Time,\r\n"
                                  "Type,Tarnwick TCP\r\n"
                                  "Venue,B208\r\n"
                                  "\r\n"
                                  "studentNumber,lastName,initials,status,note,markedAt,scanSource\r\n"
                                  "2201,Okafor,C,Present,PC: PC-07; Presence check: False; Idle seconds: 0,"
                                  "2025-03-04 09:07:11,tarnwick_tcp\r\n";
        QCOMPARE(read_all(sheet), golden);
    }

    void withoutPromptIdEveryDeliveryIsWritten()
    {
        Rig rig;
        Json data = captured("");
        data["data"].erase("stunumber");
        data["data"]["student_number"] = "2202";
        QVERIFY(rig.intake->save_attendance_event(data, "{}"));
        QVERIFY(rig.intake->save_attendance_event(data, "{}"));
        const QString sheet = rig.documents() + QStringLiteral("/Attendance_Lab_Session_4_mar_09H05.csv");
        QCOMPARE(row_count(sheet), 14);
        QVERIFY(read_all(sheet).contains("\r\n2202,Okafor,C,Present,"));
        // No session and no prompt: the entry's name, the lab on the map.
        QVERIFY(read_all(sheet).contains("Attendance Session,Networks\r\n"));
    }

    void entryFromARecord()
    {
        const Json entry = attendance_entry({{"hostname", "LAB-1"}, {"stunumber", 17}, {"likely_present", true}},
                                            QString(), QStringLiteral("2025-03-04 09:05:00"));
        const Json expected = {{"timestamp", "2025-03-04 09:05:00"},
                               {"session_name", ""},
                               {"topic", ""},
                               {"pc_name", "LAB-1"},
                               {"surname", ""},
                               {"initials", ""},
                               {"student_number", "17"},
                               {"likely_present", true},
                               {"idle_seconds", ""},
                               {"session_locked", ""}};
        QCOMPARE(entry, expected);
        QCOMPARE(attendance_sheet_row(entry)["note"], Json("PC: LAB-1; Presence check: True"));
        QCOMPARE(attendance_sheet_row(entry).contains("session_locked"), false);
    }

    void formulaLikeFieldsAreDisarmed()
    {
        Rig rig;
        Json data = captured("");
        data["data"]["surname"] = "=HYPERLINK(\"http://x\",\"y\")";
        data["data"]["initials"] = "@A1";
        data["data"]["stunumber"] = "+44";
        data["data"]["session_name"] = "-2+3";
        data["data"]["topic"] = "";
        data["data"]["timestamp"] = "=1";
        QVERIFY(rig.intake->save_attendance_event(data, "{}"));
        const QByteArray sheet = read_all(rig.documents() + QStringLiteral("/Attendance_Lab_Session_4_mar_09H05.csv"));
        QVERIFY(sheet.contains("Attendance Session,'-2+3\r\n"));
        QVERIFY(sheet.contains("Module,'-2+3\r\n"));
        QVERIFY(sheet.contains("Date,'=1\r\n"));
        QVERIFY(sheet.endsWith("'+44,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'@A1,Present,"
                               "PC: PC-07; Presence check: False; Idle seconds: 0,'=1,tarnwick_tcp\r\n"));
    }

    // What the lecturer typed (session name, topic) and the lab name go into the sheet disarmed
    // just like what came from the PC.
    void consoleTypedCellsAreDisarmedToo()
    {
        Rig rig;
        rig.attendance_host.selected = {"PC-07"};
        rig.attendance_host.lab = QStringLiteral("@B208");
        rig.attendance_host.answer = AttendancePromptParams{QStringLiteral("=Networks"), QStringLiteral("+Routing"),
                                                            rig.dir.filePath(QStringLiteral("typed"))};
        rig.intake->prompt_attendance_for_selected();
        Json data = captured(rig.sink.sent.back().params["attendance_prompt_id"].get<std::string>());
        data["data"]["session_name"] = "";
        data["data"]["topic"] = "";
        QVERIFY(rig.intake->save_attendance_event(data, "{}"));
        const QByteArray sheet = read_all(rig.dir.filePath(QStringLiteral("typed.csv")));
        for (const char* cell :
             {"Attendance Session,'=Networks\r\n", "Module,'+Routing\r\n", "Group,'@B208\r\n", "Venue,'@B208\r\n"})
            QVERIFY2(sheet.contains(cell), sheet.constData());
    }

    void sheetFileChain()
    {
        Rig rig;
        const QString att = rig.dir.filePath(QStringLiteral("att"));
        const std::string session_id = rig.start_session(att);
        const QString session_sheet = att + QStringLiteral("/Attendance_Networks_4_mar_09H05.csv");
        const QString default_sheet = rig.documents() + QStringLiteral("/Attendance_Networks_4_mar_09H05.csv");

        QCOMPARE(rig.intake->attendance_file_path("", {{"session_id", session_id}}), session_sheet);
        QCOMPARE(rig.intake->attendance_file_path("", {{"data", {{"session_id", session_id}}}}), session_sheet);
        QCOMPARE(rig.intake->attendance_file_path("", Json::object()), session_sheet);
        QCOMPARE(rig.intake->attendance_file_path("submit-x", {{"session_id", "session-other"}}), default_sheet);
        const std::string id = rig.prompt(rig.dir.filePath(QStringLiteral("typed")));
        QCOMPARE(rig.intake->attendance_file_path(id, {{"session_id", "session-other"}}),
                 rig.dir.filePath(QStringLiteral("typed.csv")));
        // A manual prompt during a session defaults to the session's name.
        QCOMPARE(rig.attendance_host.dialog_defaults.back().first, QStringLiteral("Networks"));
    }

    void defaultFolderChain()
    {
        Rig rig;
        const QString work = rig.dir.filePath(QStringLiteral("work"));
        QCOMPARE(rig.intake->default_attendance_save_dir(), rig.documents());
        QVERIFY(QDir(rig.documents()).removeRecursively());
        QCOMPARE(rig.intake->default_attendance_save_dir(), work);

        const QString old = rig.dir.filePath(QStringLiteral("old"));
        QVERIFY(QDir().mkpath(old));
        rig.store->setValue(QString::fromLatin1(ATTENDANCE_SAVE_PATH_KEY), old + QStringLiteral("/sheet.csv"));
        QCOMPARE(rig.intake->default_attendance_save_dir(), old);
        rig.store->setValue(QString::fromLatin1(ATTENDANCE_SAVE_DIR_KEY), rig.dir.filePath(QStringLiteral("gone")));
        QCOMPARE(rig.intake->default_attendance_save_dir(), old);
        rig.store->setValue(QString::fromLatin1(ATTENDANCE_SAVE_DIR_KEY), work);
        QCOMPARE(rig.intake->default_attendance_save_dir(), work);

        rig.attendance_host.page_name = QStringLiteral("  Evening Lab ");
        QCOMPARE(rig.intake->default_attendance_session_name(), QStringLiteral("Evening Lab"));
    }

    void sessionPromptAndSessionSheet()
    {
        Rig rig;
        rig.attendance_host.lab = QStringLiteral("B208");
        const QString att = rig.dir.filePath(QStringLiteral("att"));
        const std::string session_id = rig.start_session(att);
        rig.sink.sent.clear();
        const Json session = rig.sessions->active_sessions()["session"];
        rig.intake->send_session_prompt({"PC-07", "PC-08"}, session);
        QCOMPARE(rig.sink.sent.size(), std::size_t(1));
        QCOMPARE(rig.sink.sent[0].target, Json("PC-07"));
        QVERIFY(!rig.sink.sent[0].track);
        const Json expected = {{"attendance_prompt_id", "attendance-000000000001"},
                               {"session_id", session_id},
                               {"session_name", "Networks"},
                               {"topic", ""}};
        QCOMPARE(rig.sink.sent[0].params, expected);
        QVERIFY(rig.logged("ATTENDANCE PROMPT [PC-07] Networks"));
        const QString sheet = att + QStringLiteral("/Attendance_Networks_4_mar_09H05.csv");
        QCOMPARE(rig.intake->attendance_prompts().at("attendance-000000000001")["save_path"],
                 Json(sheet.toStdString()));
        QCOMPARE(rig.store->value(QString::fromLatin1(ATTENDANCE_SAVE_DIR_KEY)).toString(), att);

        // The answer lands on the session's sheet with the session's times.
        QVERIFY(rig.intake->save_attendance_event(captured("attendance-000000000001"), "{}"));
        const QByteArray bytes = read_all(sheet);
        QVERIFY(bytes.contains("Time,09:05 - 09:50\r\n"));
        QVERIFY(bytes.contains("Group,B208\r\n"));

        // A replaced session's prompt reaches nobody.
        rig.intake->send_session_prompt({"PC-07"}, {{"session_id", "session-old"}});
        QCOMPARE(rig.sink.sent.size(), std::size_t(1));
    }

    void sessionSubmission()
    {
        Rig rig;
        const QString att = rig.dir.filePath(QStringLiteral("att"));
        const std::string session_id = rig.start_session(att);
        const Json submission = {{"attendance_prompt_id", "submit-" + session_id},
                                 {"surname", "Okafor"},
                                 {"stunumber", "2201"},
                                 {"timestamp", "2025-03-04 09:30:00"},
                                 {"session_id", session_id},
                                 {"session_name", "Networks"},
                                 {"hostname", "PC-07"},
                                 {"request_end", true},
                                 {"extensions", {".pdf"}},
                                 {"submission_id", "submission-0123456789ab"},
                                 {"pc_name", "PC-07"},
                                 {"file_count", 6},
                                 {"files",
                                  {{{"filename", "a.pdf"}},
                                   {{"filename", "b.pdf"}},
                                   {{"filename", "c.pdf"}},
                                   {{"filename", "d.pdf"}},
                                   {{"filename", "e.pdf"}},
                                   {{"filename", "f.pdf"}}}}};
        rig.intake->handle_session_submission(submission, "{}");
        const QString sheet = att + QStringLiteral("/Attendance_Networks_4_mar_09H05.csv");
        QCOMPARE(row_count(sheet), 13);
        QVERIFY(rig.logged(
            "SESSION SUBMITTED [PC-07] submission-0123456789ab files=6 [a.pdf, b.pdf, c.pdf, d.pdf, e.pdf]"));
        // "Submit more" carries the same attendance again.
        rig.intake->handle_session_submission(submission, "{}");
        QCOMPARE(row_count(sheet), 13);
        QVERIFY(rig.logged("ATTENDANCE duplicate ignored [PC-07]"));

        Json bare = {{"submission_id", "submission-1"}, {"file_count", 0}, {"files", Json::array()}};
        rig.intake->handle_session_submission(bare, "{}");
        QVERIFY(rig.logged("SESSION SUBMITTED [-] submission-1 files=0"));
        rig.intake->handle_session_submission("text", std::string(130, 'y'));
        QVERIFY(rig.logged("SESSION SUBMISSION malformed: " + std::string(120, 'y')));
    }

    void unwritableSheetIsReportedAndNotRemembered()
    {
        Rig rig;
        const QString blocker = rig.dir.filePath(QStringLiteral("blocked"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const std::string id = rig.prompt(blocker + QStringLiteral("/sheet.csv"));
        QVERIFY(!rig.intake->save_attendance_event(captured(id), "{}"));
        QCOMPARE(rig.prompter.shown.back().kind, std::string("warning"));
        QCOMPARE(rig.prompter.shown.back().title, std::string("Attendance Not Saved"));
        QVERIFY(std::any_of(rig.log.lines.begin(), rig.log.lines.end(),
                            [](const std::string& l) { return l.rfind("ATTENDANCE save failed [PC-07]: ", 0) == 0; }));

        QVERIFY(QFile::remove(blocker));
        QVERIFY(rig.intake->save_attendance_event(captured(id), "{}"));
        QCOMPARE(row_count(blocker + QStringLiteral("/sheet.csv")), 13);
    }

    void refusalsAndMalformedData()
    {
        Rig rig;
        rig.intake->prompt_attendance_for_selected();
        QCOMPARE(rig.prompter.shown.back().title, std::string("No Device Selected"));
        QCOMPARE(rig.prompter.shown.back().text, std::string("Select a device first."));
        rig.attendance_host.selected = {"PC-07"};
        rig.attendance_host.answer = std::nullopt;
        rig.intake->prompt_attendance_for_selected();
        QVERIFY(rig.sink.sent.empty());
        QVERIFY(rig.intake->attendance_prompts().empty());

        QVERIFY(!rig.intake->save_attendance_event(Json::array(), std::string(150, 'z')));
        QVERIFY(rig.logged("ATTENDANCE malformed: " + std::string(120, 'z')));
    }
};

QTEST_GUILESS_MAIN(TstAttendanceIntake)
#include "tst_attendance_intake.moc"
