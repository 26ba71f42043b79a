#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

#include "agent/ui/status_rules.h"
#include "agent/ui/status_window.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

class StatusWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    // ---- Pure rules.

    void pcNumber_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("number");
        QTest::newRow("pc-digits") << "LAB2-PC07"
                                   << "07";
        QTest::newRow("pc-any-case") << "lab2pc12"
                                     << "12";
        QTest::newRow("last-part") << "lab-a_12"
                                   << "12";
        QTest::newRow("runs-of-separators") << "room 4 -- __desk"
                                            << "desk";
        QTest::newRow("trailing-separators") << "lab-7--"
                                             << "7";
        QTest::newRow("pc-alone") << "PC"
                                  << "PC";
        QTest::newRow("trimmed") << "  LAB-PC03 \n"
                                 << "03";
        QTest::newRow("empty") << ""
                               << "Unknown";
        QTest::newRow("blank") << "   "
                               << "Unknown";
        QTest::newRow("only-separators") << "-_-"
                                         << "-_-";
    }
    void pcNumber()
    {
        QFETCH(QString, hostname);
        QFETCH(QString, number);
        QCOMPARE(pc_number_from_hostname(hostname), number);
    }

    void timeFormat_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("negative") << qint64(-5) << "00:00";
        QTest::newRow("minutes") << qint64(309) << "05:09";
        QTest::newRow("just-under-an-hour") << qint64(3599) << "59:59";
        QTest::newRow("hour") << qint64(3600) << "01:00:00";
        QTest::newRow("hours") << qint64(3725) << "01:02:05";
        QTest::newRow("many-hours") << qint64(100 * 3600 + 1) << "100:00:01";
    }
    void timeFormat()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(format_remaining(seconds), text);
    }

    void lightColour_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("colour");
        QTest::newRow("amber") << "-1"
                               << "#D97706";
        QTest::newRow("red") << "0"
                             << "#B42318";
        QTest::newRow("green") << "1"
                               << "#067647";
        QTest::newRow("true-is-green") << "true"
                                       << "#067647";
        QTest::newRow("false-is-red") << "false"
                                      << "#B42318";
        QTest::newRow("two-is-grey") << "2"
                                     << "gray";
        QTest::newRow("null-is-grey") << "null"
                                      << "gray";
        QTest::newRow("text-is-grey") << "\"1\""
                                      << "gray";
    }
    void lightColour()
    {
        QFETCH(QString, state);
        QFETCH(QString, colour);
        QCOMPARE(light_colour(Json::parse(state.toStdString())), colour);
    }

    void modeSelection_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("size");
        QTest::newRow("summary") << R"({"mode":"summary"})"
                                 << "summary" << QSize(160, 56);
        QTest::newRow("capitals-and-blanks") << R"({"mode":"  MESSAGE "})"
                                             << "message" << QSize(210, 112);
        QTest::newRow("minimal") << R"({"mode":"Minimal"})"
                                 << "minimal" << QSize(160, 68);
        QTest::newRow("timer") << R"({"mode":"timer"})"
                               << "timer" << QSize(160, 94);
        QTest::newRow("session") << R"({"mode":"session"})"
                                 << "session" << QSize(180, 116);
        QTest::newRow("unknown") << R"({"mode":"banner"})"
                                 << "summary" << QSize(160, 56);
        QTest::newRow("missing") << R"({})"
                                 << "summary" << QSize(160, 56);
        QTest::newRow("not-text") << R"({"mode":3})"
                                  << "summary" << QSize(160, 56);
    }
    void modeSelection()
    {
        QFETCH(QString, payload);
        QFETCH(QString, mode);
        QFETCH(QSize, size);
        QCOMPARE(status_mode(Json::parse(payload.toStdString())), mode);
        QCOMPARE(status_mode_size(mode), size);
    }

    void resizeKeepsTheBottomRightCorner_data()
    {
        QTest::addColumn<QRect>("current");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("resized");
        QTest::newRow("grows-up-and-left") << QRect(500, 400, 160, 56) << QSize(210, 112) << QRect(450, 344, 210, 112);
        QTest::newRow("shrinks-down-and-right")
            << QRect(450, 344, 210, 112) << QSize(160, 56) << QRect(500, 400, 160, 56);
    }
    void resizeKeepsTheBottomRightCorner()
    {
        QFETCH(QRect, current);
        QFETCH(QSize, size);
        QFETCH(QRect, resized);
        QCOMPARE(resized_keeping_bottom_right(current, size), resized);
        QCOMPARE(resized.bottomRight(), current.bottomRight());
    }

    void leastMoveOntoTheScreen_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("moved");
        const QRect area(0, 0, 1280, 770);
        QTest::newRow("inside-stays") << QRect(100, 100, 160, 56) << QRect(100, 100, 160, 56);
        QTest::newRow("off-left") << QRect(-50, 100, 160, 56) << QRect(0, 100, 160, 56);
        QTest::newRow("off-top-left") << QRect(-50, -40, 160, 56) << QRect(0, 0, 160, 56);
        QTest::newRow("off-right") << QRect(1200, 100, 160, 56) << QRect(1120, 100, 160, 56);
        QTest::newRow("off-bottom-right") << QRect(1200, 760, 210, 112) << QRect(1070, 658, 210, 112);
        QTest::newRow("too-wide-sticks-left") << QRect(-10, 10, 1400, 56) << QRect(0, 10, 1400, 56);
    }
    void leastMoveOntoTheScreen()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, moved);
        QCOMPARE(moved_into(rect, QRect(0, 0, 1280, 770)), moved);
    }

    void texts()
    {
        QCOMPARE(minimal_text(Json{{"message", "Hi"}, {"title", "T"}}, "4.0.1"), QString("Hi"));
        QCOMPARE(minimal_text(Json{{"message", ""}, {"title", "T"}}, "4.0.1"), QString("T"));
        QCOMPARE(minimal_text(Json{{"message", ""}, {"title", ""}}, "4.0.1"), QString("v4.0.1"));
        QCOMPARE(minimal_text(Json::object(), ""), QString("Ready"));
        QCOMPARE(level_colour(Json("WARNING")), QString("#B26A00"));
        QCOMPARE(level_colour(Json("critical")), QString("#B42318"));
        QCOMPARE(level_colour(Json("success")), QString("#067647"));
        QCOMPARE(level_colour(Json("debug")), QString("#0F4C81"));
        QCOMPARE(level_colour(Json()), QString("#0F4C81"));
        QCOMPARE(session_title(Json{{"session_name", ""}, {"name", "Lab 3"}}), QString("Lab 3"));
        QCOMPARE(session_title(Json::object()), QString("Session"));
        QCOMPARE(seconds_or(Json{{"seconds", 0}, {"duration_seconds", 30}}, "seconds", "duration_seconds"), 30);
        QCOMPARE(seconds_or(Json{{"seconds", -3}}, "seconds", "duration_seconds"), 0);
        QCOMPARE(seconds_or(Json{{"seconds", "90"}}, "seconds", "duration_seconds"), 0);
        QCOMPARE(seconds_or(Json{{"seconds", 12.9}}, "seconds", "duration_seconds"), 12);
    }

    void submitButton_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << R"({})" << true << "Submit & End";
        QTest::newRow("disabled") << R"({"submission":{"enabled":false}})" << false << "Submit & End";
        QTest::newRow("enabled-text-is-not-false") << R"({"submission":{"enabled":"false"}})" << true << "Submit & End";
        QTest::newRow("keeps-session") << R"({"submission":{"end_session_on_submit":false}})" << true << "Submit Files";
        QTest::newRow("ends-session") << R"({"submission":{"end_session_on_submit":true}})" << true << "Submit & End";
    }
    void submitButton()
    {
        QFETCH(QString, session);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        const Json doc = Json::parse(session.toStdString());
        QCOMPARE(session_submit_visible(doc), visible);
        QCOMPARE(session_submit_text(doc), text);
    }

    // ---- The window.

    void buildsTheSummaryAtTheTopLeftOfTheScreen()
    {
        UiAssetBundle assets;
        USTATUSWINDOW window(assets, Json{{"version", "4.0.1"}}, nullptr, "LAB2-PC07");
        QCOMPARE(window.objectName(), QString("statuswindow"));
        QCOMPARE(window.pc_number_label()->text(), QString("PC 07"));
        QCOMPARE(window.alive_indicator()->text(), QString("● LIVE"));
        QCOMPARE(window.alive_indicator()->toolTip(), QString("Flashing means the Agent interface is responsive"));
        QCOMPARE(window.mode(), QString("summary"));
        QCOMPARE(window.size(), QSize(160, 56));
        QCOMPARE(window.geometry().topLeft(), available().topLeft());
        QVERIFY(window.title_label()->isHidden());
        QVERIFY(window.body_label()->isHidden());
        QVERIFY(window.submit_button()->isHidden());
        const char* letters[] = {"● U", "● B", "● A", "● C"};
        const char* tips[] = {"Tarnwick", "Browser Monitor", "App Monitor", "TCP Connection"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(window.light(i)->objectName(), QString("statusLetter"));
            QCOMPARE(window.light(i)->text(), QString::fromUtf8(letters[i]));
            QCOMPARE(window.light(i)->toolTip(), QString(tips[i]));
            QVERIFY(window.light(i)->styleSheet().contains("color: gray;"));
        }
        QVERIFY(window.windowFlags() & Qt::Tool);
        QVERIFY(window.testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(window.alive_timer()->interval(), 750);
        QVERIFY(window.alive_timer()->isActive());
    }

    void aliveSignAlternates()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        QVERIFY(window.alive_indicator()->styleSheet().contains("#067647"));
        window.toggle_alive();
        QVERIFY(window.alive_indicator()->styleSheet().contains("#A7F3D0"));
        window.toggle_alive();
        QVERIFY(window.alive_indicator()->styleSheet().contains("#067647"));
    }

    void lightsFollowHeartbeats()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.set_usb_state(Json(true));
        window.set_browser_state(Json(false));
        window.set_app_state(Json(-1));
        window.set_connection_state_int(1);
        QCOMPARE(window.light(0)->styleSheet(), light_style(Json(1)));
        QCOMPARE(window.light(1)->styleSheet(), light_style(Json(0)));
        QCOMPARE(window.light(2)->styleSheet(), light_style(Json(-1)));
        QCOMPARE(window.light(3)->styleSheet(), light_style(Json(1)));
        window.set_mqtt_state(Json(0));
        QCOMPARE(window.light(3)->styleSheet(), light_style(Json(0)));
    }

    void messageThenReturnToTheSummary()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.set_content(Json{{"mode", "MESSAGE"},
                                {"title", "Lab Notice"},
                                {"message", "Bring your notes."},
                                {"level", "warning"},
                                {"duration_seconds", 30}});
        QCOMPARE(window.mode(), QString("message"));
        QCOMPARE(window.size(), QSize(210, 112));
        QCOMPARE(window.title_label()->text(), QString("Lab Notice"));
        QVERIFY(window.title_label()->styleSheet().contains("color: #B26A00;"));
        QCOMPARE(window.body_label()->text(), QString("Bring your notes."));
        QCOMPARE(window.body_label()->toolTip(), QString("Bring your notes."));
        QVERIFY(window.return_timer()->isActive());
        QCOMPARE(window.return_timer()->interval(), 30000);
        window.return_to_resting_view(window.return_generation());
        QCOMPARE(window.mode(), QString("summary"));
        QCOMPARE(window.size(), QSize(160, 56));
    }

    void newerContentCancelsTheOlderReturn()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.set_content(Json{{"mode", "message"}, {"title", "First"}, {"duration_seconds", 30}});
        const auto first = window.return_generation();
        window.set_content(Json{{"mode", "message"}, {"title", "Second"}, {"duration_seconds", 10}});
        QCOMPARE(window.return_timer()->interval(), 10000);
        window.return_to_resting_view(first);
        QCOMPARE(window.title_label()->text(), QString("Second"));
        QCOMPARE(window.mode(), QString("message"));
        // Content without a duration stays, and cancels the pending return too.
        window.set_content(Json{{"mode", "minimal"}, {"message", "Stay"}});
        QVERIFY(!window.return_timer()->isActive());
        QCOMPARE(window.body_label()->text(), QString("Stay"));
    }

    void timerCountsDownAndStays()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.set_content(Json{{"mode", "timer"}, {"seconds", 3725}, {"duration_seconds", 5}});
        QCOMPARE(window.size(), QSize(160, 94));
        QCOMPARE(window.title_label()->text(), QString("Timer"));
        QCOMPARE(window.body_label()->text(), QString("01:02:05"));
        QVERIFY(window.countdown_timer()->isActive());
        QVERIFY(!window.return_timer()->isActive());
        window.tick_countdown();
        QCOMPARE(window.body_label()->text(), QString("01:02:04"));
        window.set_content(Json{{"mode", "timer"}, {"duration_seconds", 2}});
        window.tick_countdown();
        window.tick_countdown();
        QCOMPARE(window.body_label()->text(), QString("00:00"));
        QVERIFY(!window.countdown_timer()->isActive());
        window.tick_countdown();
        QCOMPARE(window.body_label()->text(), QString("00:00"));
        QCOMPARE(window.mode(), QString("timer"));
    }

    void minimalFallsBackToTheVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("version") << "4.0.1"
                                 << "v4.0.1";
        QTest::newRow("no-version") << ""
                                    << "Ready";
    }
    void minimalFallsBackToTheVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, text);
        USTATUSWINDOW window(UiAssetBundle{}, Json{{"version", version.toStdString()}}, nullptr, "PC1");
        window.set_content(Json{{"mode", "minimal"}, {"message", ""}, {"title", ""}});
        QCOMPARE(window.size(), QSize(160, 68));
        QVERIFY(window.title_label()->isHidden());
        QCOMPARE(window.body_label()->text(), text);
    }

    void sessionViewAndSummaryWhileActive()
    {
        auto clock = std::make_shared<tarnwick::test::ManualClock>();
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1", clock);
        QSignalSpy submit(&window, &USTATUSWINDOW::session_submit_requested);
        window.set_session(Json{{"session_name", "Networks Lab"},
                                {"remaining_seconds", 600},
                                {"submission", {{"enabled", true}, {"end_session_on_submit", false}}}});
        QCOMPARE(window.mode(), QString("session"));
        QCOMPARE(window.size(), QSize(180, 116));
        QCOMPARE(window.title_label()->text(), QString("Networks Lab"));
        QCOMPARE(window.body_label()->text(), QString("10:00"));
        QVERIFY(window.submit_button()->isVisibleTo(&window));
        QCOMPARE(window.submit_button()->text(), QString("Submit Files"));
        QTest::mouseClick(window.submit_button(), Qt::LeftButton);
        QCOMPARE(submit.count(), 1);

        // A summary while the session runs shows the session, its time taken from the deadline.
        clock->advance(125);
        window.set_content(Json{{"mode", "summary"}});
        QCOMPARE(window.mode(), QString("session"));
        QCOMPARE(window.body_label()->text(), QString("07:55"));
        // So does the return after a message.
        window.set_content(Json{{"mode", "message"}, {"title", "Note"}, {"duration_seconds", 5}});
        clock->advance(5);
        window.return_to_resting_view(window.return_generation());
        QCOMPARE(window.mode(), QString("session"));
        QCOMPARE(window.body_label()->text(), QString("07:50"));
        // Past the deadline the time never goes below zero.
        clock->advance(3600);
        window.set_content(nullptr);
        QCOMPARE(window.body_label()->text(), QString("00:00"));

        window.set_session(nullptr);
        QCOMPARE(window.mode(), QString("summary"));
        QVERIFY(window.active_session().empty());
        QVERIFY(window.submit_button()->isHidden());
    }

    void closedSubmissionShowsNoButton()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.set_session(Json{{"name", "Quiz"}, {"duration_seconds", 90}, {"submission", {{"enabled", false}}}});
        QCOMPARE(window.title_label()->text(), QString("Quiz"));
        QCOMPARE(window.body_label()->text(), QString("01:30"));
        QVERIFY(window.submit_button()->isHidden());
    }

    void submitAndEndShowsItsAmpersand()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.set_session(Json{{"session_name", "Lab"}, {"remaining_seconds", 60}});
        QCOMPARE(window.submit_button()->text(), QString("Submit && End"));
        QVERIFY(window.submit_button()->shortcut().isEmpty());
    }

    void modeChangesKeepTheCornerAndStayOnScreen()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        const QRect area = available();
        window.move(area.left() + 400, area.top() + 300);
        const QPoint corner = window.geometry().bottomRight();
        window.set_content(Json{{"mode", "message"}, {"title", "Grow"}});
        QCOMPARE(window.geometry().bottomRight(), corner);
        QCOMPARE(window.size(), QSize(210, 112));
        // Dragged partly off the screen, it is pulled back at the next change.
        window.move(area.right() - 50, area.bottom() - 20);
        window.set_content(Json{{"mode", "summary"}});
        QVERIFY(area.contains(window.geometry()));
        QCOMPARE(window.geometry().bottomRight(), area.bottomRight());
    }

    void closeRequestsAreIgnored()
    {
        USTATUSWINDOW window(UiAssetBundle{}, nullptr, nullptr, "PC1");
        window.show();
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(StatusWindowTest)
#include "tst_status_window.moc"
