#include <QObject>
#include <QTest>

#include "server/app/tcp_monitor_texts.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

class TstTcpMonitorTexts : public QObject {
    Q_OBJECT
private slots:
    void state_summary_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("summary");
        QTest::newRow("none of the keys") << R"({"session": {}})"
                                          << "Online";
        QTest::newRow("usb off and lock shown") << R"({"tarnwick": false, "blockscreen_visible": true})"
                                                << "USB off | Lock shown";
        QTest::newRow("all four in order")
            << R"({"blockscreen_visible": 0, "app_monitor_enabled": 1, "browser_monitor_enabled": false,
                  "tarnwick": true})"
            << "USB on | Browser off | App on | Lock hidden";
        QTest::newRow("not an object") << "null"
                                       << "Online";
    }
    void state_summary()
    {
        QFETCH(QString, state);
        QFETCH(QString, summary);
        QCOMPARE(agent_state_summary(Json::parse(state.toStdString())), summary);
    }

    void rows_are_keyed_by_name_else_address()
    {
        const Json named{{"address", "127.0.0.1:5000"},
                         {"pc_name", "LAB-01"},
                         {"version", "1.4.0"},
                         {"capabilities", Json::array({"usb", "app"})},
                         {"last_seen_at", "2025-01-31T13:05:09+00:00"}};
        QCOMPARE(agent_row_key(named), QStringLiteral("LAB-01"));
        QCOMPARE(agent_row_cells(named),
                 (QStringList{"LAB-01", "127.0.0.1:5000", "1.4.0", "usb, app", "2025-01-31T13:05:09+00:00", "Online"}));
        const Json unnamed{{"address", "127.0.0.1:5001"}, {"pc_name", ""}};
        QCOMPARE(agent_row_key(unnamed), QStringLiteral("127.0.0.1:5001"));
        QCOMPARE(agent_row_cells(unnamed), (QStringList{"127.0.0.1:5001", "127.0.0.1:5001", "", "", "", "Online"}));
        QCOMPARE(agent_row_key(Json::object()), QString());
    }

    void targets()
    {
        QCOMPARE(command_target(QStringLiteral("  ")), QStringLiteral("ALL"));
        QCOMPARE(command_target(QStringLiteral(" LAB-01 ")), QStringLiteral("LAB-01"));
    }

    void log_lines()
    {
        QCOMPARE(server_started_line(
                     Json{{"host", "0.0.0.0"}, {"port", 9001}, {"discovery_port", 9002}, {"auth_enabled", true}}),
                 QStringLiteral("TCP server listening on 0.0.0.0:9001 | UDP discovery 9002 | auth on"));
        QCOMPARE(server_started_line(Json{{"host", "h"}, {"port", 1}, {"discovery_port", 2}, {"auth_enabled", false}}),
                 QStringLiteral("TCP server listening on h:1 | UDP discovery 2 | auth off"));
        const Json client{{"pc_name", "LAB-01"}};
        QCOMPARE(status_line(Json{{"client", client}, {"message", {{"pc_name", "LAB-01"}, {"state", {{"a", 1}}}}}}),
                 QStringLiteral("Status from LAB-01: {\"a\": 1}"));
        QCOMPARE(reply_line(Json{{"client", client}, {"message", {{"ok", true}, {"message", "Command applied"}}}}),
                 QStringLiteral("Reply from LAB-01: ok=True Command applied"));
        QCOMPARE(reply_line(Json{{"client", client}, {"message", {{"ok", false}}}}),
                 QStringLiteral("Reply from LAB-01: ok=False "));
        QCOMPARE(event_line(Json{{"client", client},
                                 {"message", {{"pc_name", "LAB-01"}, {"event", "usb"}, {"data", {{"drive", "E:"}}}}}}),
                 QStringLiteral("Event from LAB-01: usb {\"drive\": \"E:\"}"));
        QCOMPARE(command_line(Json{{"id", "cmd-1"}, {"target", "ALL"}, {"command", "get_status"}, {"sent", 2}}),
                 QStringLiteral("Command get_status -> ALL (2 client/s)"));
    }
};

QTEST_GUILESS_MAIN(TstTcpMonitorTexts)
#include "tst_tcp_monitor_texts.moc"
