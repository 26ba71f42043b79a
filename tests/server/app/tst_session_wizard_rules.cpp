#include <QObject>
#include <QTest>

#include "server/app/session_wizard_rules.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

namespace {

SessionFields ready_fields()
{
    SessionFields f;
    f.name = QStringLiteral("Lab Session");
    f.target_count = 2;
    return f;
}

} // namespace

class TstSessionWizardRules : public QObject {
    Q_OBJECT
private slots:
    void effective_duration_data()
    {
        QTest::addColumn<bool>("range");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("duration mode ignores times") << false << 45 << QTime(15, 0) << QTime(14, 0) << 45 << true;
        QTest::newRow("range 90 min") << true << 60 << QTime(14, 0) << QTime(15, 30) << 90 << true;
        QTest::newRow("30 seconds count as a minute") << true << 60 << QTime(14, 0, 30) << QTime(14, 1) << 1 << true;
        QTest::newRow("end equals start") << true << 60 << QTime(14, 0) << QTime(14, 0) << 1 << false;
        QTest::newRow("past midnight refused") << true << 60 << QTime(23, 30) << QTime(0, 30) << 1 << false;
    }
    void effective_duration()
    {
        QFETCH(bool, range);
        QFETCH(int, duration);
        QFETCH(QTime, start);
        QFETCH(QTime, end);
        SessionFields f = ready_fields();
        f.range_mode = range;
        f.duration = duration;
        f.start = start;
        f.end = end;
        QFETCH(int, minutes);
        QFETCH(bool, valid);
        QCOMPARE(effective_duration_minutes(f), minutes);
        QCOMPARE(schedule_valid(f), valid);
    }

    void validation_order_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("step_title");
        QTest::addColumn<QString>("final_title");
        QTest::newRow("all fine") << "" << 5 << ""
                                  << "";
        QTest::newRow("blank name") << "name" << 1 << "Session Name Required"
                                    << "Session Name Required";
        QTest::newRow("blank name and no targets: name first") << "name,targets" << 1 << "Session Name Required"
                                                               << "Session Name Required";
        QTest::newRow("bad times") << "times" << 1 << "Session Time"
                                   << "Session Time";
        QTest::newRow("no targets before bad times") << "times,targets" << 2 << "No PCs Selected"
                                                     << "No PCs Selected";
        QTest::newRow("attendance at the end") << "attendance60" << 4 << "Attendance Time"
                                               << "Attendance Time";
        QTest::newRow("attendance a minute before") << "attendance59" << 4 << ""
                                                    << "";
        QTest::newRow("password missing") << "locked,password" << 5 << ""
                                          << "Password Required";
        QTest::newRow("blank password passes") << "locked,password,blanks" << 5 << ""
                                               << "";
        QTest::newRow("password not needed unlocked") << "password" << 5 << ""
                                                      << "";
        QTest::newRow("attendance before password") << "attendance60,locked,password" << 4 << "Attendance Time"
                                                    << "Attendance Time";
    }
    void validation_order()
    {
        QFETCH(QString, change);
        QFETCH(int, step);
        QFETCH(QString, step_title);
        QFETCH(QString, final_title);
        SessionFields f = ready_fields();
        const QStringList changes = change.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (changes.contains(QStringLiteral("name")))
            f.name = QStringLiteral("   ");
        if (changes.contains(QStringLiteral("targets")))
            f.target_count = 0;
        if (changes.contains(QStringLiteral("times"))) {
            f.range_mode = true;
            f.start = QTime(14, 0);
            f.end = QTime(14, 0);
        }
        if (changes.contains(QStringLiteral("attendance60")) || changes.contains(QStringLiteral("attendance59"))) {
            f.attendance_on = true;
            f.attendance_minutes = changes.contains(QStringLiteral("attendance60")) ? 60 : 59;
        }
        if (changes.contains(QStringLiteral("locked")))
            f.start_locked = true;
        if (changes.contains(QStringLiteral("password")))
            f.password_required = true;
        if (changes.contains(QStringLiteral("blanks")))
            f.password = QStringLiteral("  ");
        const auto at_step = step_refusal(step, f);
        QCOMPARE(at_step ? at_step->title : QString(), step_title);
        const auto at_end = final_refusal(f);
        QCOMPARE(at_end ? at_end->title : QString(), final_title);
    }

    void refusal_texts()
    {
        SessionFields f = ready_fields();
        f.start_locked = f.password_required = true;
        QCOMPARE(*final_refusal(f),
                 (Refusal{QStringLiteral("Password Required"),
                          QStringLiteral("Enter a lockscreen password or turn off password unlock.")}));
        f.attendance_on = true;
        f.attendance_minutes = 60;
        QCOMPARE(step_refusal(4, f)->text, QStringLiteral("Attendance prompt time must be before the session ends."));
        QVERIFY(!step_refusal(3, f));
    }

    void normalises_file_types_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("mixed") << " PDF, docx,,.ZIP" << QStringList{".pdf", ".docx", ".zip"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blanks only") << " , ," << QStringList{};
    }
    void normalises_file_types()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, types);
        QCOMPARE(normalise_file_types(typed), types);
        QCOMPARE(normalise_file_types(typed.split(QLatin1Char(','))), types);
    }

    void schedule_summary_texts_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("text");
        QTest::newRow("duration") << R"({"duration_minutes": 60, "schedule_mode": "duration"})"
                                  << "60 min";
        QTest::newRow("range") << R"({"duration_minutes": 90, "schedule_mode": "range",
            "starts_at": "2025-01-31T14:05:00Z", "ends_at": "2025-01-31T15:35:00Z"})"
                               << "15:05 to 16:35 today (90 min)"; // TZ=CET-1
        QTest::newRow("unreadable time") << R"({"duration_minutes": 90, "schedule_mode": "range",
            "starts_at": "soon", "ends_at": null})"
                                         << "90 min";
    }
    void schedule_summary_texts()
    {
        QFETCH(QString, options);
        QFETCH(QString, text);
        QCOMPARE(schedule_summary(Json::parse(options.toStdString())), text);
    }

    void utc_times_of_today()
    {
        // Tests run with TZ=CET-1: 14:05 local is 13:05 UTC.
        QCOMPARE(today_utc_text(QDate(2025, 1, 31), QTime(14, 5)), QStringLiteral("2025-01-31T13:05:00Z"));
    }

    void lock_block_defaults_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("block");
        QTest::newRow("empty texts")
            << "  "
            << "" << false
            << R"({"title":"Session Started","message":"Quiz 1 has started.","reason":"Wait for the supervisor before continuing.","password_required":false,"password":"","countdown":30})";
        QTest::newRow("password kept exactly")
            << " T "
            << " M " << true
            << R"({"title":"T","message":"M","reason":"Wait for the supervisor before continuing.","password_required":true,"password":" pw ","countdown":30})";
    }
    void lock_block_defaults()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, required);
        QFETCH(QString, block);
        QCOMPARE(
            lockscreen_block(title, message, QStringLiteral(" Quiz 1 "), required, QStringLiteral(" pw "), 30).dump(),
            Json::parse(block.toStdString()).dump());
    }

    void config_summary_counts_the_mode_on_screen()
    {
        const Json config = Json::parse(R"({"AppBlock": {"games.exe": true, "cmd.exe": false, "x.exe": true},
            "BlockType": {"Block everything except...": {"usb_storage": true, "exam": {"enabled": false},
                          "news": {"actions": []}, "chat": 0},
                          "Enable everything except...": {}}})");
        QCOMPARE(config_summary(config, kBlockEverythingMode),
                 QStringLiteral("2 app rules, 2 browser rules for selected mode"));
        QCOMPARE(config_summary(config, kEnableEverythingMode),
                 QStringLiteral("2 app rules, 0 browser rules for selected mode"));
        QCOMPARE(config_summary(Json::object(), kBlockEverythingMode),
                 QStringLiteral("0 app rules, 0 browser rules for selected mode"));
    }

    void review_lists_every_line()
    {
        const Json options = Json::parse(R"({"name": "Quiz", "duration_minutes": 60, "schedule_mode": "duration",
            "starts_at": null, "ends_at": null, "attendance_after_seconds": 3540,
            "mode": "Block everything except...", "start_monitors": true, "tarnwick_enabled": false,
            "start_locked": false, "submission": {"enabled": true, "extensions": [".pdf", ".zip"],
            "end_session_on_submit": true, "lock_pc_on_submit": false},
            "storage": {"attendance_dir": "", "submission_dir": "/srv/sub"}, "targets": ["A", "B"]})");
        QCOMPARE(
            review_text(options),
            QStringLiteral("Session: Quiz\nTiming: 60 min\nTargets: 2 PC(s)\nMode: Block everything except...\n"
                           "Start monitors: yes\nTarnwick: no\nStart locked: no\nAttendance: 59 min after start\n"
                           "Submission: enabled\nEnd after submission: yes\nLock after submission: no\n"
                           "File types: .pdf, .zip\nAttendance folder: default\nSubmitted files folder: /srv/sub"));
    }
};

QTEST_GUILESS_MAIN(TstSessionWizardRules)
#include "tst_session_wizard_rules.moc"
