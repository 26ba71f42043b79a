#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "server/ui/tabs/session_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::session_counts_text;
using tarnwick::monitor::session_progress_percent;
using tarnwick::monitor::SessionTab;

class SessionTabTest : public QObject {
    Q_OBJECT

private slots:
    void progressArithmetic_data()
    {
        QTest::addColumn<Json>("remaining");
        QTest::addColumn<Json>("duration");
        QTest::addColumn<int>("percent");
        QTest::newRow("zero-duration-counts-as-one") << Json(0) << Json(0) << 100;
        QTest::newRow("remaining-above-duration") << Json(5000) << Json(3600) << 0;
        QTest::newRow("half") << Json(1800) << Json(3600) << 50;
        QTest::newRow("fraction-dropped") << Json(2) << Json(3) << 33;
        QTest::newRow("missing-both") << Json() << Json() << 100;
        QTest::newRow("missing-remaining") << Json() << Json(600) << 100;
        QTest::newRow("negative-remaining") << Json(-30) << Json(600) << 100;
        QTest::newRow("text-numbers") << Json("300") << Json("600") << 50;
        QTest::newRow("huge-duration") << Json(0) << Json(9000000000000000000LL) << 100;
    }
    void progressArithmetic()
    {
        QFETCH(Json, remaining);
        QFETCH(Json, duration);
        QFETCH(int, percent);
        QCOMPARE(session_progress_percent(remaining, duration), percent);
    }

    void countsText_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("online");
        QTest::addColumn<QString>("text");
        QTest::newRow("some-offline") << 12 << 9
                                      << QStringLiteral("12 participating  \u00b7  9 online  \u00b7  3 offline");
        QTest::newRow("more-online-than-total")
            << 3 << 5 << QStringLiteral("3 participating  \u00b7  5 online  \u00b7  0 offline");
        QTest::newRow("none") << 0 << 0 << QStringLiteral("0 participating  \u00b7  0 online  \u00b7  0 offline");
    }
    void countsText()
    {
        QFETCH(int, total);
        QFETCH(int, online);
        QFETCH(QString, text);
        QCOMPARE(session_counts_text(total, online), text);
        SessionTab tab;
        tab.set_active_session(Json(10), Json(20), total, online);
        QCOMPARE(tab.session_counts_lbl->text(), text);
        QCOMPARE(tab.progress->value(), 50);
    }

    void startsIdle()
    {
        SessionTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 900, 640));
        QCOMPARE(tab.timer_lbl->text(), QStringLiteral("No active sessions"));
        QCOMPARE(tab.timer_lbl->property("state").toString(), QStringLiteral("idle"));
        QCOMPARE(tab.timer_lbl->objectName(), QStringLiteral("dashboardSessionTimer"));
        QVERIFY(tab.detail_lbl->text().isEmpty());
        QVERIFY(!tab.status_group->isVisible());
        QVERIFY(tab.empty_group->isVisible());
        QVERIFY(tab.defaults_group->isVisible());
        QVERIFY(tab.actions_group->isVisible());
        QVERIFY(!tab.btn_end_session->isEnabled());
        QVERIFY(!tab.btn_stop_all_sessions->isEnabled());
        QCOMPARE(tab.session_counts_lbl->text(), QStringLiteral("0 participating \u00b7 0 online \u00b7 0 offline"));
        QCOMPARE(tab.session_name_input->text(), QStringLiteral("Lab Session"));
        QCOMPARE(tab.session_duration_spin->value(), 60);
        QCOMPARE(tab.session_duration_spin->minimum(), 1);
        QCOMPARE(tab.session_duration_spin->maximum(), 1440);
        QCOMPARE(tab.session_duration_spin->suffix(), QStringLiteral(" min"));
        QVERIFY(tab.chk_session_start_monitors->isChecked());
        QVERIFY(tab.chk_session_tarnwick->isChecked());
        QCOMPARE(tab.chk_session_tarnwick->text(), QStringLiteral("Enable Tarnwick"));
        QCOMPARE(tab.status_group->title(), QStringLiteral("ACTIVE SESSION"));
        QCOMPARE(tab.status_group->objectName(), QStringLiteral("activeSessionCard"));
        QCOMPARE(tab.empty_group->title(), QStringLiteral("NO ACTIVE SESSION"));
        QCOMPARE(tab.defaults_group->title(), QStringLiteral("NEW SESSION DEFAULTS"));
        QCOMPARE(tab.btn_end_session->objectName(), QStringLiteral("dangerButton"));
        QCOMPARE(tab.btn_start_session->objectName(), QStringLiteral("primaryButton"));
        QCOMPARE(tab.btn_new_session->objectName(), QStringLiteral("primaryButton"));
        QCOMPARE(tab.progress->objectName(), QStringLiteral("sessionProgress"));
        QVERIFY(!tab.progress->isTextVisible());
    }

    void activeTimerSwapsTheCards()
    {
        SessionTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 900, 640));
        tab.set_session_timer("12:34 left", "Lab A · 12 PCs", true);
        QCOMPARE(tab.timer_lbl->text(), QStringLiteral("12:34 left"));
        QCOMPARE(tab.detail_lbl->text(), QStringLiteral("Lab A · 12 PCs"));
        QCOMPARE(tab.timer_lbl->property("state").toString(), QStringLiteral("active"));
        QVERIFY(tab.status_group->isVisible());
        QVERIFY(!tab.empty_group->isVisible());
        QVERIFY(!tab.defaults_group->isVisible());
        QVERIFY(!tab.actions_group->isVisible());
        QVERIFY(tab.btn_end_session->isEnabled());
        QVERIFY(tab.btn_stop_all_sessions->isEnabled());

        // "New Session" shows the defaults until the next timer update hides them again.
        QTest::mouseClick(tab.btn_new_session, Qt::LeftButton);
        QVERIFY(tab.defaults_group->isVisible());
        QVERIFY(tab.actions_group->isVisible());
        QTRY_VERIFY(tab.session_name_input->hasFocus());
        tab.set_session_timer("12:33 left", "", true);
        QVERIFY(!tab.defaults_group->isVisible());
        QVERIFY(!tab.actions_group->isVisible());
        QVERIFY(tab.detail_lbl->text().isEmpty());
    }

    void buttonsEmitTheirSignals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("start") << "Start Session" << QByteArray(SIGNAL(start_session_requested()));
        QTest::newRow("end") << "End Session" << QByteArray(SIGNAL(end_session_requested()));
        QTest::newRow("stop-all") << "Stop All Sessions" << QByteArray(SIGNAL(stop_all_sessions_requested()));
        QTest::newRow("open-labs") << "Open Labs" << QByteArray(SIGNAL(open_labs_requested()));
        QTest::newRow("attendance") << "Request Attendance" << QByteArray(SIGNAL(attendance_requested()));
        QTest::newRow("push-policy") << "Push Policy Again" << QByteArray(SIGNAL(push_policy_requested()));
        QTest::newRow("update-time") << "Update Time" << QByteArray(SIGNAL(update_time_requested()));
    }
    void buttonsEmitTheirSignals()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, signal);
        SessionTab tab;
        tab.set_session_timer("5:00", "", true);
        QSignalSpy spy(&tab, signal.constData());
        QPushButton* button = nullptr;
        for (QPushButton* b : tab.findChildren<QPushButton*>())
            if (b->text() == text)
                button = b;
        QVERIFY(button);
        button->click();
        QCOMPARE(spy.count(), 1);
    }

    void cardButtonOrder()
    {
        SessionTab tab;
        const QList<QPushButton*> expected{tab.btn_open_labs, tab.btn_update_time, tab.btn_attendance,
                                           tab.btn_push_policy, tab.btn_end_session};
        int last_x = -1;
        QVERIFY(tarnwick::test::show_at(&tab, 900, 640));
        tab.set_session_timer("5:00", "", true);
        tarnwick::test::settle();
        for (QPushButton* b : expected) {
            QVERIFY(b->x() > last_x);
            last_x = b->x();
        }
    }

    void screenshots()
    {
        SessionTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 960, 640));
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "session_tab_idle").isEmpty());
        tab.set_session_timer("42:17 left", "Networks practical (Lab 2) - ends 15:30", true);
        tab.set_active_session(Json(2537), Json(3600), 24, 21);
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "session_tab_active").isEmpty());
        tab.show_new_session_form();
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "session_tab_active_new_form").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(SessionTabTest)
#include "tst_session_tab.moc"
