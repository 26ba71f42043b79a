// The student's session work submission over a fake controller and the real windows: the question,
// the closed and missing session, captures riding in the request, a failed drop and a retry, the
// session lock, the end request, and the marks dropped when the session or the form ends.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vector>

#include "agent/ui/attendance_window.h"
#include "agent/ui/drop_point_window.h"
#include "agent/ui/session_submission.h"
#include "agent/ui/status_window.h"
#include "tests/support/manual_clock.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::agent;

namespace {

class FakeController : public SubmissionController {
public:
    Json session = Json::object();
    std::int64_t remaining = 0;
    std::vector<Json> results; // answered in turn by submit_session
    std::vector<Json> requests;
    std::vector<Json> locks;
    std::vector<Json> attendance_events;
    Json events = Json::array(); // [name, data] pairs
    Json pending_submission = nullptr;
    Json pending_attendance = nullptr;

    Json active_session() override { return session; }
    std::int64_t session_remaining_seconds(const Json&) override { return remaining; }
    std::string pc_name() override { return "LAB-07"; }
    Json submit_session(const Json& request) override
    {
        requests.push_back(request);
        const std::size_t turn = requests.size() - 1;
        return turn < results.size() ? results[turn] : results.back();
    }
    Json lock_screen(const Json& entry) override
    {
        locks.push_back(entry);
        return Json::object();
    }
    void publish_json_event(const QString& name, const Json& data) override
    {
        events.push_back(Json::array({name.toStdString(), data}));
    }
    void attendance_captured(const Json& report) override { attendance_events.push_back(report); }
    Json& pending_session_submission() override { return pending_submission; }
    Json& pending_session_attendance() override { return pending_attendance; }
};

const Json CAPTURE = {{"data",
                       {{"surname", "Moyo"},
                        {"initials", "TK"},
                        {"stunumber", "20231234"},
                        {"session_id", "from-form"},
                        {"attendance_prompt_id", "submit-session-abc"}}}};

struct Rig {
    FakeController controller;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    USTATUSWINDOW status{UiAssetBundle{}, nullptr, nullptr, QStringLiteral("LAB-07"), clock};
    UATTENDANCEWINDOW attendance{Json{{"attendance_window_runtime", 3}}};
    DropPointWindow drop_point;
    std::vector<QString> questions;
    bool answer = true;
    SessionSubmission flow{&controller, &status, &attendance, &drop_point,
                           [this](QWidget*, const QString& title, const QString& text) {
                               questions.push_back(title + QStringLiteral("|") + text);
                               return answer;
                           }};
    Rig()
    {
        flow.set_drop_point_delay(0);
        QObject::connect(&attendance, &UATTENDANCEWINDOW::attendance_captured, &flow,
                         &SessionSubmission::handle_attendance_captured);
        QObject::connect(&attendance, &UATTENDANCEWINDOW::attendance_captured, &flow,
                         &SessionSubmission::continue_session_submission);
    }
};

} // namespace

class TestSessionSubmission : public QObject {
    Q_OBJECT

private slots:
    void remaining_time_text_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds only") << qint64(45) << "45 sec";
        QTest::newRow("one minute exactly") << qint64(60) << "1 min 0 sec";
        QTest::newRow("minute and a half") << qint64(90) << "1 min 30 sec";
        QTest::newRow("over an hour") << qint64(3725) << "62 min 5 sec";
    }
    void remaining_time_text()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(agent::remaining_time_text(seconds), text);
    }

    void flow_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("results");  // what submit_session answers, in turn
        QTest::addColumn<QString>("question"); // "" when none is asked
        QTest::addColumn<bool>("form_shown");
        QTest::addColumn<QString>("title"); // the status window's last message
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("lock_count");
        QTest::addColumn<QString>("events");
        QTest::addColumn<bool>("more_offered");
        QTest::addColumn<bool>("still_pending");

        const QString ended = R"({"session_id":"session-abc","session_name":"Networks","topic":"Routing"})";
        QTest::newRow("no session") << "{}" << qint64(0) << true << "[]"
                                    << "" << false << "No Session"
                                    << "There is no active session to submit." << 0 << "[]" << false << false;
        QTest::newRow("time left and No stops") << ended << qint64(90) << false << "[]"
                                                << "End Session Early|This session still has 1 min 30 sec "
                                                   "remaining.\n\nSubmit files and end the session now?"
                                                << false << ""
                                                << "" << 0 << "[]" << false << false;
        QTest::newRow("submission closed is told before any question")
            << R"({"session_id":"session-abc","submission":{"enabled":false}})" << qint64(600) << true << "[]"
            << "" << false << "Submission Closed"
            << "This session is not accepting file submissions." << 0 << "[]" << false << false;
        QTest::newRow("no matching files then a retry")
            << ended << qint64(0) << true
            << R"([{"submitted":false,"submission_id":"sub-1","files_sent":0,"skipped":2,"message":"No matching files were submitted"},
                  {"submitted":true,"submission_id":"sub-2","files_sent":1,"skipped":0}])"
            << "" << true << "Files Submitted"
            << "Sent 1 file(s). Session ending." << 0
            << R"([["session_end_requested",{"submission_id":"sub-2","session_id":"session-abc"}]])" << false << false;
        QTest::newRow("kept session locks the PC without a question")
            << R"({"session_id":"session-abc","submission":{"end_session_on_submit":false,"lock_pc_on_submit":true}})"
            << qint64(600) << false << R"([{"submitted":true,"submission_id":"sub-3","files_sent":2,"skipped":0}])"
            << "" << true << "Files Submitted"
            << "Sent 2 file(s). PC locked." << 1 << "[]" << true << false;
        QTest::newRow("default ends the session after Yes")
            << ended << qint64(30) << true
            << R"([{"submitted":true,"submission_id":"sub-4","files_sent":3,"skipped":0}])"
            << "End Session Early|This session still has 30 sec remaining.\n\nSubmit files and end the session now?"
            << true << "Files Submitted"
            << "Sent 3 file(s). Session ending." << 0
            << R"([["session_end_requested",{"submission_id":"sub-4","session_id":"session-abc"}]])" << false << false;
    }
    void flow()
    {
        QFETCH(QString, session);
        QFETCH(qint64, remaining);
        QFETCH(bool, answer);
        QFETCH(QString, results);
        QFETCH(QString, question);
        QFETCH(bool, form_shown);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(int, lock_count);
        QFETCH(QString, events);
        QFETCH(bool, more_offered);
        QFETCH(bool, still_pending);

        Rig rig;
        rig.answer = answer;
        rig.controller.session = Json::parse(session.toStdString());
        rig.controller.remaining = remaining;
        for (const Json& result : Json::parse(results.toStdString()))
            rig.controller.results.push_back(result);

        rig.flow.start_session_submission();
        QCOMPARE(rig.questions.size(), question.isEmpty() ? std::size_t(0) : std::size_t(1));
        if (!question.isEmpty())
            QCOMPARE(rig.questions.front(), question);
        QCOMPARE(rig.attendance.isVisible(), form_shown);

        if (form_shown) {
            QCOMPARE(rig.attendance.context()["attendance_prompt_id"], Json("submit-session-abc"));
            emit rig.attendance.attendance_captured(CAPTURE);
            // The capture continues the submission and is not sent as an attendance event.
            QVERIFY(rig.controller.attendance_events.empty());
            QCOMPARE(rig.status.title_label()->text(), QStringLiteral("Attendance Saved"));
            QTRY_VERIFY_WITH_TIMEOUT(rig.drop_point.isVisible(), 5000);
            QVERIFY(!rig.attendance.isVisible());
            QVERIFY(rig.drop_point.deferred_submission());
            if (rig.controller.results.size() > 1) {
                emit rig.drop_point.submit_requested({QStringLiteral("/tmp/notes.bin")});
                QCOMPARE(rig.status.title_label()->text(), QStringLiteral("Submit Failed"));
                QCOMPARE(rig.status.body_label()->text(), QStringLiteral("No matching files were submitted"));
                QVERIFY(rig.flow.submission_pending());
                QVERIFY(rig.controller.events.empty());
            }
            emit rig.drop_point.submit_requested({QStringLiteral("/tmp/work/a.py"), QStringLiteral("/tmp/work/b.py")});
            QCOMPARE(rig.controller.requests.size(), rig.controller.results.size());
            const Json& request = rig.controller.requests.back();
            QCOMPARE(request["surname"], Json("Moyo"));
            QCOMPARE(request["session_id"], Json("session-abc")); // the session's id wins over the form's
            QCOMPARE(request["hostname"], Json("LAB-07"));
            QCOMPARE(request["paths"], Json::array({"/tmp/work/a.py", "/tmp/work/b.py"}));
            QCOMPARE(request["request_end"], Json(lock_count == 0));
        }

        if (!title.isEmpty()) {
            QVERIFY(rig.status.isVisible());
            QCOMPARE(rig.status.title_label()->text(), title);
            QCOMPARE(rig.status.body_label()->text(), message);
        }
        QCOMPARE(int(rig.controller.locks.size()), lock_count);
        if (lock_count)
            QCOMPARE(rig.controller.locks.front(), Json::parse(R"({"lock_source":"session","title":"Work Submitted",
                                     "message":"Your files were submitted successfully.",
                                     "reason":"This PC has been locked by the session policy.",
                                     "password_required":false,"countdown":0})"));
        QCOMPARE(rig.controller.events, Json::parse(events.toStdString()));
        QCOMPARE(rig.drop_point.more_button()->isVisibleTo(&rig.drop_point), more_offered);
        QCOMPARE(rig.flow.submission_pending(), still_pending);
        // The attendance stays only for more submissions of a session that goes on.
        if (form_shown)
            QCOMPARE(rig.controller.pending_attendance.is_object() && !rig.controller.pending_attendance.empty(),
                     more_offered);
        if (QTest::currentDataTag() == QByteArray("kept session locks the PC without a question")) {
            rig.status.show();
            test::save_screenshot(&rig.status, QStringLiteral("submission_status_files_submitted"));
            test::save_screenshot(&rig.drop_point, QStringLiteral("submission_drop_point_submitted"));
        }
    }

    // Every message of the flow gives way after its own time, and the status window shows the
    // running session again, with its countdown and its Submit button.
    void messages_give_way_to_the_session_view_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("step"); // how far the flow goes
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("resting_mode");
        QTest::addColumn<bool>("submit_shown");
        QTest::addColumn<QString>("countdown"); // the session's time once the message has gone

        const QString kept = R"({"session_id":"session-abc","session_name":"Networks","remaining_seconds":600,
                                 "submission":{"end_session_on_submit":false}})";
        QTest::newRow("no session") << "{}"
                                    << "start"
                                    << "No Session" << 5 << "summary" << false << "";
        QTest::newRow("submission closed")
            << R"({"session_id":"session-abc","session_name":"Networks","remaining_seconds":600,
                   "submission":{"enabled":false}})"
            << "start"
            << "Submission Closed" << 5 << "session" << false << "09:55";
        QTest::newRow("attendance saved") << kept << "capture"
                                          << "Attendance Saved" << 3 << "session" << true << "09:57";
        QTest::newRow("submit failed") << kept << "fail"
                                       << "Submit Failed" << 5 << "session" << true << "09:55";
        QTest::newRow("files submitted") << kept << "submit"
                                         << "Files Submitted" << 6 << "session" << true << "09:54";
    }
    void messages_give_way_to_the_session_view()
    {
        QFETCH(QString, session);
        QFETCH(QString, step);
        QFETCH(QString, title);
        QFETCH(int, seconds);
        QFETCH(QString, resting_mode);
        QFETCH(bool, submit_shown);
        QFETCH(QString, countdown);

        Rig rig;
        rig.controller.session = Json::parse(session.toStdString());
        rig.controller.results = {
            step == "fail" ? Json{{"submitted", false}, {"files_sent", 0}, {"skipped", 1}}
                           : Json{{"submitted", true}, {"submission_id", "sub-1"}, {"files_sent", 1}, {"skipped", 0}}};
        rig.status.set_session(rig.controller.session);
        rig.status.show();

        rig.flow.start_session_submission();
        if (step != "start") {
            emit rig.attendance.attendance_captured(CAPTURE);
            if (step != "capture") {
                QTRY_VERIFY_WITH_TIMEOUT(rig.drop_point.isVisible(), 5000);
                emit rig.drop_point.submit_requested({QStringLiteral("/tmp/work/a.py")});
            }
        }
        QCOMPARE(rig.status.title_label()->text(), title);
        QCOMPARE(rig.status.mode(), QStringLiteral("message"));
        QVERIFY(rig.status.return_timer()->isActive());
        QCOMPARE(rig.status.return_timer()->interval(), seconds * 1000);

        rig.clock->advance(seconds);
        rig.status.return_to_resting_view(rig.status.return_generation());
        QCOMPARE(rig.status.mode(), resting_mode);
        QCOMPARE(rig.status.submit_button()->isVisibleTo(&rig.status), submit_shown);
        if (resting_mode == "session") {
            QCOMPARE(rig.status.title_label()->text(), QStringLiteral("Networks"));
            QCOMPARE(rig.status.body_label()->text(), countdown);
        }
    }

    // Once the session or the form ends, a later capture goes to the monitors again.
    void marks_dropped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("session ended") << "ended";
        QTest::newRow("session cleared by the monitor") << "inactive";
        QTest::newRow("attendance form timed out") << "timeout";
    }
    void marks_dropped()
    {
        QFETCH(QString, how);
        Rig rig;
        rig.controller.session = Json::parse(R"({"session_id":"session-abc","session_name":"Networks"})");
        rig.flow.start_session_submission();
        QVERIFY(rig.flow.submission_pending());
        QVERIFY(rig.attendance.isVisible());

        if (how == "ended") {
            rig.flow.session_changed(Json::object());
        } else if (how == "inactive") {
            rig.flow.session_changed(Json{{"active", false}});
        } else {
            rig.attendance.timer()->setInterval(1);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.attendance.isVisible(), 5000);
        }
        QVERIFY(!rig.flow.submission_pending());
        QVERIFY(rig.controller.pending_attendance.is_null());

        emit rig.attendance.attendance_captured(CAPTURE);
        QCOMPARE(rig.controller.attendance_events.size(), std::size_t(1));
        QCOMPARE(rig.controller.attendance_events.front(), CAPTURE);
        QVERIFY(!rig.drop_point.isVisible());
    }

    void running_session_keeps_the_mark()
    {
        Rig rig;
        rig.controller.session = Json::parse(R"({"session_id":"session-abc"})");
        rig.flow.start_session_submission();
        rig.flow.session_changed(Json{{"session_id", "session-abc"}, {"active", true}, {"remaining_seconds", 40}});
        QVERIFY(rig.flow.submission_pending());
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestSessionSubmission)
#include "tst_session_submission.moc"
