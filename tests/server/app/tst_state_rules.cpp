#include <QTest>

#include "server/app/state_rules.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

class StateRulesTest : public QObject {
    Q_OBJECT

private slots:
    void onOffWord_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("true") << Json(true) << "On";
        QTest::newRow("false") << Json(false) << "Off";
        QTest::newRow("null") << Json(nullptr) << "-";
        QTest::newRow("one-is-no-flag") << Json(1) << "-";
        QTest::newRow("text-is-no-flag") << Json("true") << "-";
    }
    void onOffWord()
    {
        QFETCH(Json, value);
        QFETCH(QString, expected);
        QCOMPARE(on_off_word(value), expected);
    }

    void monitorFlags_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("browser");
        QTest::newRow("plain-keys") << Json{{"app_monitor", true}, {"browser_monitor", false}} << "On"
                                    << "Off";
        QTest::newRow("enabled-key-wins") << Json{{"app_monitor_enabled", false}, {"app_monitor", true}} << "Off"
                                          << "-";
        QTest::newRow("enabled-key-present-as-null-still-wins")
            << Json{{"browser_monitor_enabled", nullptr}, {"browser_monitor", true}} << "-"
            << "-";
        QTest::newRow("neither") << Json::object() << "-"
                                 << "-";
        QTest::newRow("not-an-object") << Json("x") << "-"
                                       << "-";
    }
    void monitorFlags()
    {
        QFETCH(Json, state);
        QFETCH(QString, app);
        QFETCH(QString, browser);
        QCOMPARE(on_off_word(app_monitor_value(state)), app);
        QCOMPARE(on_off_word(browser_monitor_value(state)), browser);
    }

    void sessionActive_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<bool>("active");
        QTest::newRow("active") << Json{{"session", {{"active", true}}}} << true;
        QTest::newRow("active-as-one") << Json{{"session", {{"active", 1}}}} << true;
        QTest::newRow("inactive") << Json{{"session", {{"active", false}}}} << false;
        QTest::newRow("no-active-key") << Json{{"session", {{"name", "Lab A"}}}} << false;
        QTest::newRow("session-not-object") << Json{{"session", true}} << false;
        QTest::newRow("no-session") << Json::object() << false;
    }
    void sessionActive()
    {
        QFETCH(Json, state);
        QFETCH(bool, active);
        QCOMPARE(session_active(state), active);
    }

    void sessionName_data()
    {
        QTest::addColumn<Json>("session");
        QTest::addColumn<QString>("expected");
        QTest::newRow("session-name") << Json{{"name", "B"}, {"session_name", "A"}} << "A";
        QTest::newRow("name") << Json{{"session_name", ""}, {"name", "B"}} << "B";
        QTest::newRow("default") << Json{{"active", true}} << "Session";
        QTest::newRow("not-object") << Json(nullptr) << "Session";
    }
    void sessionName()
    {
        QFETCH(Json, session);
        QFETCH(QString, expected);
        QCOMPARE(session_display_name(session), expected);
    }
};

QTEST_GUILESS_MAIN(StateRulesTest)
#include "tst_state_rules.moc"
