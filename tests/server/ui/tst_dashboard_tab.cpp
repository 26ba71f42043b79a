#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "server/ui/tabs/dashboard_metric_card.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::monitor::DashboardMetricCard;
using tarnwick::monitor::DashboardTab;

namespace {

DashboardMetricCard* card_of(DashboardTab& tab, const QString& key)
{
    for (auto* card : tab.findChildren<DashboardMetricCard*>())
        if (card->key() == key)
            return card;
    return nullptr;
}

} // namespace

class DashboardTabTest : public QObject {
    Q_OBJECT

private slots:
    void constructionState()
    {
        DashboardTab tab;
        QCOMPARE(tab.overall_status->text(), QString::fromUtf8("\u25CF  Monitor ready"));
        QCOMPARE(tab.overall_status->property("state").toString(), QStringLiteral("offline"));
        QCOMPARE(tab.overall_status->objectName(), QStringLiteral("dashboardOverallStatus"));
        QCOMPARE(tab.summary_group->title(), QStringLiteral("OVERVIEW"));
        QCOMPARE(tab.connection_group->title(), QStringLiteral("CONNECTION HEALTH"));
        QCOMPARE(tab.session_group->title(), QStringLiteral("CURRENT SESSION"));
        QCOMPARE(tab.actions_group->title(), QStringLiteral("QUICK ACTIONS"));
        QCOMPARE(tab.recent_group->title(), QStringLiteral("RECENT ACTIVITY"));
        QCOMPARE(tab.connection_state_lbl->text(), QStringLiteral("OFFLINE"));
        QCOMPARE(tab.connection_broker_lbl->text(), QStringLiteral("TCP: -"));
        QCOMPARE(tab.connection_detail_lbl->text(), QStringLiteral("No devices connected yet"));
        QCOMPARE(tab.session_timer_lbl->text(), QStringLiteral("No active sessions"));
        QCOMPARE(tab.session_detail_lbl->text(), QStringLiteral("Start a session to apply timed controls"));
        QCOMPARE(tab.view_live_map_btn->text(), QStringLiteral("Open Labs"));
        QCOMPARE(tab.start_session_btn->text(), QStringLiteral("Start Session"));
        QCOMPARE(tab.stop_sessions_btn->text(), QStringLiteral("Stop All Sessions"));
        QCOMPARE(tab.push_config_btn->text(), QStringLiteral("Push Config"));
        QCOMPARE(tab.ack_incidents_btn->text(), QStringLiteral("Acknowledge Incidents"));
        QVERIFY(tab.stop_sessions_btn->isEnabled());
        QVERIFY(tab.ack_incidents_btn->isEnabled());
        QCOMPARE(tab.view_live_map_btn->objectName(), QStringLiteral("dashboardPrimaryAction"));
        QCOMPARE(tab.start_session_btn->objectName(), QStringLiteral("dashboardPrimaryAction"));
        QCOMPARE(tab.connection_state_lbl->objectName(), QStringLiteral("dashboardConnectionState"));
        QCOMPARE(tab.connection_broker_lbl->objectName(), QStringLiteral("dashboardCardDetail"));
        QCOMPARE(tab.connection_detail_lbl->objectName(), QStringLiteral("dashboardCardMeta"));
        QCOMPARE(tab.session_timer_lbl->objectName(), QStringLiteral("dashboardSessionTimer"));
        QCOMPARE(tab.session_detail_lbl->objectName(), QStringLiteral("dashboardCardMeta"));
        QCOMPARE(tab.recent_events->objectName(), QStringLiteral("dashboardRecentEvents"));
        QVERIFY(tab.recent_events->alternatingRowColors());
        QCOMPARE(tab.metric_labels.size(), 6);
        for (QLabel* value : tab.metric_labels)
            QCOMPARE(value->text(), QStringLiteral("0"));
    }

    void cards_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("index");
        QTest::newRow("online") << "online"
                                << "Online"
                                << "Reachable devices" << 0;
        QTest::newRow("offline") << "offline"
                                 << "Offline"
                                 << "Devices needing attention" << 1;
        QTest::newRow("incidents") << "incidents"
                                   << "Incidents"
                                   << "Active alerts to review" << 2;
        QTest::newRow("locked") << "locked"
                                << "Locked"
                                << "Restricted workstations" << 3;
        QTest::newRow("sessions") << "sessions"
                                  << "Sessions"
                                  << "Currently running sessions" << 4;
        QTest::newRow("labs") << "labs"
                              << "Labs"
                              << "Configured device groups" << 5;
    }
    void cards()
    {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(int, index);
        DashboardTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1100, 800));
        DashboardMetricCard* card = card_of(tab, key);
        QVERIFY(card);
        QCOMPARE(card->objectName(), QStringLiteral("dashboardMetric"));
        QCOMPARE(card->property("interactive").toBool(), true);
        QCOMPARE(card->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(card->focusPolicy(), Qt::StrongFocus);
        QVERIFY(card->minimumHeight() >= 132);
        QCOMPARE(card->toolTip(), QStringLiteral("Open ") + title.toLower());
        QCOMPARE(tab.metric_labels.value(key), card->value);
        QCOMPARE(card->value->objectName(), QStringLiteral("dashboardMetricValue"));
        auto* title_lbl = card->findChild<QLabel*>("dashboardMetricLabel");
        auto* description_lbl = card->findChild<QLabel*>("dashboardMetricDescription");
        QVERIFY(title_lbl && description_lbl);
        QCOMPARE(title_lbl->text(), title);
        QCOMPARE(description_lbl->text(), description);
        QVERIFY(description_lbl->wordWrap());

        // Grid place: three columns, row-major; a card shares its column with the card three away.
        const QStringList order{"online", "offline", "incidents", "locked", "sessions", "labs"};
        DashboardMetricCard* first = card_of(tab, "online");
        QCOMPARE(card->x(), card_of(tab, order[index % 3])->x());
        if (index % 3 > 0)
            QVERIFY(card->x() > card_of(tab, order[index % 3 - 1])->x());
        QCOMPARE(card->y() > first->y(), index >= 3);
    }

    void cardActivation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("activates");
        QTest::newRow("left-click-inside") << "click" << true;
        QTest::newRow("click-on-value-label") << "click-label" << true;
        QTest::newRow("released-outside") << "release-outside" << false;
        QTest::newRow("right-click") << "right-click" << false;
        QTest::newRow("space") << "space" << true;
        QTest::newRow("return") << "return" << true;
        QTest::newRow("keypad-enter") << "enter" << true;
        QTest::newRow("other-key") << "letter" << false;
    }
    void cardActivation()
    {
        QFETCH(QString, how);
        QFETCH(bool, activates);
        DashboardTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1100, 800));
        DashboardMetricCard* card = card_of(tab, "locked");
        QSignalSpy card_spy(card, &DashboardMetricCard::activated);
        QSignalSpy tab_spy(&tab, &DashboardTab::metric_requested);
        const QPoint inside = card->rect().center();
        if (how == "click") {
            QTest::mouseClick(card, Qt::LeftButton, {}, inside);
        } else if (how == "click-label") {
            // The label lets the click through, so the card receives it.
            QWidget* under = card->childAt(card->value->geometry().center());
            QVERIFY(under != card->value);
            QTest::mouseClick(card, Qt::LeftButton, {}, card->value->geometry().center());
        } else if (how == "release-outside") {
            QTest::mousePress(card, Qt::LeftButton, {}, inside);
            QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(card->width() + 5, inside.y()));
        } else if (how == "right-click") {
            QTest::mouseClick(card, Qt::RightButton, {}, inside);
        } else {
            card->setFocus();
            const Qt::Key key = how == "space"    ? Qt::Key_Space
                                : how == "return" ? Qt::Key_Return
                                : how == "enter"  ? Qt::Key_Enter
                                                  : Qt::Key_A;
            QTest::keyClick(card, key, how == "enter" ? Qt::KeypadModifier : Qt::NoModifier);
        }
        QCOMPARE(card_spy.count(), activates ? 1 : 0);
        QCOMPARE(tab_spy.count(), activates ? 1 : 0);
        if (activates) {
            QCOMPARE(card_spy.at(0).at(0).toString(), QStringLiteral("locked"));
            QCOMPARE(tab_spy.at(0).at(0).toString(), QStringLiteral("locked"));
        }
    }

    void actionButtonsEmitTheirSignals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("open-labs") << "Open Labs" << QByteArray(SIGNAL(view_live_map_requested()));
        QTest::newRow("start-session") << "Start Session" << QByteArray(SIGNAL(start_session_requested()));
        QTest::newRow("stop-sessions") << "Stop All Sessions" << QByteArray(SIGNAL(stop_sessions_requested()));
        QTest::newRow("push-config") << "Push Config" << QByteArray(SIGNAL(push_config_requested()));
        QTest::newRow("acknowledge") << "Acknowledge Incidents"
                                     << QByteArray(SIGNAL(acknowledge_incidents_requested()));
    }
    void actionButtonsEmitTheirSignals()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, signal);
        DashboardTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1100, 800));
        QPushButton* button = nullptr;
        for (QPushButton* b : tab.actions_group->findChildren<QPushButton*>())
            if (b->text() == text)
                button = b;
        QVERIFY(button);
        QSignalSpy spy(&tab, signal.constData());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }

    void summaryEnablesConditionalButtons_data()
    {
        QTest::addColumn<int>("incidents");
        QTest::addColumn<int>("sessions");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one-incident") << 1 << 0;
        QTest::newRow("one-session") << 0 << 1;
        QTest::newRow("both") << 4 << 2;
    }
    void summaryEnablesConditionalButtons()
    {
        QFETCH(int, incidents);
        QFETCH(int, sessions);
        DashboardTab tab;
        tab.set_summary(7, 3, incidents, 2, sessions, 5);
        QCOMPARE(tab.ack_incidents_btn->isEnabled(), incidents > 0);
        QCOMPARE(tab.stop_sessions_btn->isEnabled(), sessions > 0);
        QCOMPARE(tab.metric_labels.value("online")->text(), QStringLiteral("7"));
        QCOMPARE(tab.metric_labels.value("offline")->text(), QStringLiteral("3"));
        QCOMPARE(tab.metric_labels.value("incidents")->text(), QString::number(incidents));
        QCOMPARE(tab.metric_labels.value("locked")->text(), QStringLiteral("2"));
        QCOMPARE(tab.metric_labels.value("sessions")->text(), QString::number(sessions));
        QCOMPARE(tab.metric_labels.value("labs")->text(), QStringLiteral("5"));
        QCOMPARE(tab.connection_detail_lbl->text(),
                 QStringLiteral("7 online, 3 offline, %1 active incidents").arg(incidents));
    }

    void sessionTimer_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("shownDetail");
        QTest::addColumn<QString>("state");
        QTest::newRow("active-with-detail") << "Lab A 12:34"
                                            << "12 PCs" << true << "12 PCs"
                                            << "active";
        QTest::newRow("active-empty-detail") << "Lab A 12:34"
                                             << "" << true << "Session controls are active"
                                             << "active";
        QTest::newRow("idle-empty-detail") << "No active sessions"
                                           << "" << false << "Start a session to apply timed controls"
                                           << "idle";
    }
    void sessionTimer()
    {
        QFETCH(QString, label);
        QFETCH(QString, detail);
        QFETCH(bool, active);
        QFETCH(QString, shownDetail);
        QFETCH(QString, state);
        DashboardTab tab;
        tab.set_session_timer(label, detail, active);
        QCOMPARE(tab.session_timer_lbl->text(), label);
        QCOMPARE(tab.session_timer_lbl->property("state").toString(), state);
        QCOMPARE(tab.session_detail_lbl->text(), shownDetail);
    }

    void connection_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("overall");
        QTest::addColumn<QString>("state");
        QTest::newRow("online") << true << "ONLINE" << QString::fromUtf8("\u25CF  Monitor online") << "online";
        QTest::newRow("offline") << false << "OFFLINE" << QString::fromUtf8("\u25CF  Monitor offline") << "offline";
    }
    void connection()
    {
        QFETCH(bool, connected);
        QFETCH(QString, stateText);
        QFETCH(QString, overall);
        QFETCH(QString, state);
        DashboardTab tab;
        tab.set_connection(connected, "TCP: 3 agents on port 9001");
        QCOMPARE(tab.connection_state_lbl->text(), stateText);
        QCOMPARE(tab.connection_state_lbl->property("state").toString(), state);
        QCOMPARE(tab.connection_broker_lbl->text(), QStringLiteral("TCP: 3 agents on port 9001"));
        QCOMPARE(tab.overall_status->text(), overall);
        QCOMPARE(tab.overall_status->property("state").toString(), state);
    }

    void recentEventsKeepTheNewestTwenty()
    {
        DashboardTab tab;
        for (int i = 1; i <= 21; ++i)
            tab.add_recent_event(QStringLiteral("LINE %1").arg(i));
        QCOMPARE(tab.recent_events->count(), 20);
        QCOMPARE(tab.recent_events->item(0)->text(), QStringLiteral("LINE 21"));
        QCOMPARE(tab.recent_events->item(19)->text(), QStringLiteral("LINE 2"));
    }

    void screenshots()
    {
        DashboardTab empty;
        QVERIFY(tarnwick::test::show_at(&empty, 1100, 800));
        QVERIFY(!tarnwick::test::save_screenshot(&empty, "dashboard_empty").isEmpty());

        DashboardTab filled;
        QVERIFY(tarnwick::test::show_at(&filled, 1100, 800));
        filled.set_summary(4, 1, 1, 1, 1, 2);
        filled.set_connection(true, "TCP: listening agents on port 9001");
        filled.set_session_timer("Lab A  12:34 left", "", true);
        for (const char* line : {"CONNECT [LAB1-PC01] Agent connected", "CONNECT [LAB1-PC02] Agent connected",
                                 "INCIDENT [LAB1-PC03] USB drive inserted",
                                 "SESSION [LAB1-PC01, LAB1-PC02] Lab A started", "LOCK [LAB2-PC01] Lock screen sent"})
            filled.add_recent_event(line);
        QVERIFY(!tarnwick::test::save_screenshot(&filled, "dashboard_filled").isEmpty());

        DashboardTab quiet;
        QVERIFY(tarnwick::test::show_at(&quiet, 1100, 800));
        quiet.set_summary(0, 3, 0, 0, 0, 1);
        quiet.set_connection(false, "TCP: stopped");
        quiet.set_session_timer("No active sessions", "", false);
        QVERIFY(!tarnwick::test::save_screenshot(&quiet, "dashboard_offline").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(DashboardTabTest)
#include "tst_dashboard_tab.moc"
