#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>

#include "server/core/tcp_client_thread.h"
#include "server/ui/block_screen_dialog.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

using tarnwick::test::log_lines;

namespace {

constexpr int WAIT_MS = 10000;

Json client(const std::string& pc)
{
    return Json{{"pc_name", pc}, {"address", "127.0.0.1:5001"}, {"version", "2.4.0"}};
}

// The lock dialog, once it is open, is filled in by `fill` and then accepted or cancelled.
void answer_lock_dialog(QObject* context, std::function<void(BlockScreenDialog&)> fill, bool accept)
{
    QTimer::singleShot(0, context, [fill = std::move(fill), accept] {
        auto* dialog = qobject_cast<BlockScreenDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (fill)
            fill(*dialog);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
}

} // namespace

class MainWindowTransportTest : public QObject {
    Q_OBJECT

private slots:
    void replacedThreadIsKeptUntilFinishedAndItsLateNoticesIgnored()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.toggle_conn();
        QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);

        // Keep the running thread busy so its stop outlasts the wait and it must be kept.
        QSemaphore busy;
        QSemaphore entered;
        TransportWorker* old_worker = w.tcp_binding->worker();
        QPointer<TransportThread> old = w.tcp_binding->thread();
        QMetaObject::invokeMethod(
            old_worker,
            [&] {
                entered.release();
                busy.acquire();
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, WAIT_MS));

        w.apply_tcp_settings(w.tcp_settings);
        QVERIFY(w.tcp_binding->thread() != old.data());
        QCOMPARE(w.tcp_binding->retired_count(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);

        // Late notices of the replaced worker reach nothing.
        emit old_worker->stopped(Json::object());
        emit old_worker->error(QStringLiteral("LAB-PC01: connection reset"));
        tarnwick::test::settle();
        QCOMPARE(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"));
        QVERIFY(!log_lines(w).contains(QStringLiteral("TCP error: LAB-PC01: connection reset")));
        QVERIFY(w.timer->isActive());

        // The fresh worker's own notices do.
        emit w.tcp_binding->worker()->error(QStringLiteral("LAB-PC02: timed out"));
        QTRY_VERIFY_WITH_TIMEOUT(log_lines(w).contains(QStringLiteral("TCP error: LAB-PC02: timed out")), WAIT_MS);

        busy.release();
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), WAIT_MS);
        QCOMPARE(w.tcp_binding->retired_count(), std::size_t(0));
    }

    void commandsThatReachNoAgentAreNeitherTrackedNorShown()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const int lines = log_lines(w).size();
        QVERIFY(!w.send_command("ALL", "lock_screen", Json::object(), true, "Locking screens"));
        w.toggle_conn();
        QTRY_VERIFY_WITH_TIMEOUT(w.tcp_binding->worker()->is_running(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);
        QVERIFY(!w.send_command("ALL", "lock_screen", Json::object(), true, "Locking screens"));
        tarnwick::test::settle();
        QVERIFY(w.operation_tracker().operations().empty());
        QCOMPARE(w.current_operation_id, std::string());
        for (const QString& line : log_lines(w).mid(lines))
            QVERIFY2(!line.contains(QStringLiteral("lock_screen")), qPrintable(line));
    }

    void inboundSignalsReachTheDeviceRecords()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        TransportWorker* worker = w.tcp_binding->worker();

        emit worker->client_identified(client("LAB-PC-01"));
        QTRY_VERIFY_WITH_TIMEOUT(w.devices().count("LAB-PC-01"), WAIT_MS);
        QCOMPARE(w.devices().at("LAB-PC-01")["online"], Json(true));
        QCOMPARE(w.devices().at("LAB-PC-01")["state"]["version"], Json("2.4.0"));
        QCOMPARE(w.devices().at("LAB-PC-01")["state"]["transport"], Json("tcp"));
        QVERIFY(log_lines(w).contains(QStringLiteral("TCP CONNECT [LAB-PC-01] 127.0.0.1:5001")));
        QCOMPARE(w.dashboard_counts().online, 1LL);

        emit worker->status_received(Json{
            {"client", client("LAB-PC-01")},
            {"message", Json{{"pc_name", "LAB-PC-01"}, {"state", Json{{"blockscreen_visible", true}, {"cpu", 12}}}}}});
        QTRY_COMPARE_WITH_TIMEOUT(w.devices().at("LAB-PC-01")["state"].value("cpu", 0), 12, WAIT_MS);
        QCOMPARE(w.dashboard_counts().locked, 1LL);

        // A PC cannot speak for another one, nor invent one.
        emit worker->status_received(
            Json{{"client", client("LAB-PC-01")},
                 {"message", Json{{"pc_name", "LAB-PC-09"}, {"state", Json{{"blockscreen_visible", false}}}}}});
        QTRY_VERIFY_WITH_TIMEOUT(
            log_lines(w).contains(QStringLiteral("SPOOFED [LAB-PC-01] status names LAB-PC-09; dropped")), WAIT_MS);
        QVERIFY(!w.devices().count("LAB-PC-09"));
        QCOMPARE(w.devices().at("LAB-PC-01")["state"]["blockscreen_visible"], Json(true));

        // A heartbeat of a PC without a record creates none.
        emit worker->heartbeat_received(Json{{"client", client("LAB-PC-05")}, {"message", Json::object()}});
        emit worker->client_disconnected(client("LAB-PC-01"));
        QTRY_COMPARE_WITH_TIMEOUT(w.devices().at("LAB-PC-01")["online"], Json(false), WAIT_MS);
        QVERIFY(log_lines(w).contains(QStringLiteral("TCP DISCONNECT [LAB-PC-01]")));
        QVERIFY(!w.devices().count("LAB-PC-05"));
        QCOMPARE(w.dashboard_counts().offline, 1LL);
        tarnwick::test::show_at(&w, 1280, 800);
        tarnwick::test::save_screenshot(&w, QStringLiteral("main_window_pc_offline"));
    }

    void goingOfflineMarksEveryRecordOffline()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        emit w.tcp_binding->worker()->client_identified(client("LAB-PC-01"));
        QTRY_VERIFY_WITH_TIMEOUT(w.devices().count("LAB-PC-01"), WAIT_MS);
        w.update_status(true);
        QVERIFY(w.timer->isActive());
        QCOMPARE(w.timer->interval(), 15000);
        w.update_status(false);
        QVERIFY(!w.timer->isActive());
        QCOMPARE(w.devices().at("LAB-PC-01")["online"], Json(false));
        QVERIFY(log_lines(w).contains(QStringLiteral("TCP server offline.")));
    }

    void eachDisconnectGoesOfflineOnce()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        for (int round = 0; round < 2; ++round) {
            w.toggle_conn();
            QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);
            const qsizetype before = log_lines(w).size();
            w.toggle_conn(); // DISCONNECT
            QVERIFY(!w.tcp_binding->is_running());
            // The worker's own stop notices, one from the stop and one from its thread's end, come after.
            tarnwick::test::settle();
            QCOMPARE(log_lines(w).mid(before), QStringList{QStringLiteral("TCP server offline.")});
            QCOMPARE(w.sidebar_connection->text(), QStringLiteral("● TCP Offline"));
            QCOMPARE(w.tab_conn->btn_connect->text(), QStringLiteral("CONNECT"));
            QVERIFY(!w.timer->isActive());
        }
    }

    void quickLockAsksTheDialogAndSendsNothingWithoutAPassword()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const int lines = log_lines(w).size();

        // Cancelled: nothing is sent or shown.
        answer_lock_dialog(&w, {}, false);
        w.quick_block_screen();
        QVERIFY(fixture.prompter.shown.empty());

        // A required but empty password is refused before anything goes out.
        answer_lock_dialog(
            &w, [](BlockScreenDialog& d) { d.password_required_box->setChecked(true); }, true);
        w.quick_block_screen();
        QCOMPARE(fixture.prompter.shown.size(), std::size_t(1));
        QCOMPARE(fixture.prompter.shown.back().title, std::string("Password Required"));
        QCOMPARE(fixture.prompter.shown.back().text, std::string("Enter a password or turn off password unlock."));
        QVERIFY(w.operation_tracker().operations().empty());
        for (const QString& line : log_lines(w).mid(lines))
            QVERIFY2(!line.contains(QStringLiteral("lock_screen")), qPrintable(line));
    }

    void commandsNeedTheTransportOrASelection()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.update_admin_password();
        QCOMPARE(fixture.prompter.shown.back().title, std::string("Offline"));
        QCOMPARE(fixture.prompter.shown.back().text, std::string("Start the TCP server first."));

        // The button is disabled without a selection; its click still must not send to everyone.
        emit w.tab_ctrl->unlock_selected_btn->clicked();
        QCOMPARE(fixture.prompter.shown.back().title, std::string("No Device Selected"));
        QCOMPARE(fixture.prompter.shown.back().text, std::string("Select a device first."));
        QCOMPARE(w.device_scope_targets(), std::vector<std::string>{"ALL"});
        QVERIFY(w.selected_device_names().empty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(MainWindowTransportTest)
#include "tst_main_window_transport.moc"
