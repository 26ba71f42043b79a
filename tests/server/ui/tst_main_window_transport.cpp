#include <QLabel>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "server/core/tcp_client_thread.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/control_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

namespace {

constexpr int WAIT_MS = 10000;

QStringList log_lines(const MainWindow& window)
{
    QStringList lines;
    for (QTextBlock b = window.tab_ctrl->log_console->document()->firstBlock(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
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
        TransportWorker* old_worker = w.tcp_server->worker();
        QPointer<TCPClientThread> old = w.tcp_server.get();
        QMetaObject::invokeMethod(
            old_worker,
            [&] {
                entered.release();
                busy.acquire();
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, WAIT_MS));

        w.apply_tcp_settings(w.tcp_settings);
        QVERIFY(w.tcp_server.get() != old.data());
        QCOMPARE(w.retired_tcp_threads.size(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);

        // Late notices of the replaced worker reach nothing.
        emit old_worker->stopped(Json::object());
        emit old_worker->error(QStringLiteral("LAB-PC01: connection reset"));
        tarnwick::test::settle();
        QCOMPARE(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"));
        QVERIFY(!log_lines(w).contains(QStringLiteral("TCP error: LAB-PC01: connection reset")));
        QVERIFY(w.timer->isActive());

        // The fresh worker's own notices do.
        emit w.tcp_server->worker()->error(QStringLiteral("LAB-PC02: timed out"));
        QTRY_VERIFY_WITH_TIMEOUT(log_lines(w).contains(QStringLiteral("TCP error: LAB-PC02: timed out")), WAIT_MS);

        busy.release();
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), WAIT_MS);
        QVERIFY(w.retired_tcp_threads.empty());
    }

    void commandsThatReachNoAgentAreNeitherTrackedNorShown()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const int lines = log_lines(w).size();
        QVERIFY(!w.send_command("ALL", "lock_screen", Json::object(), true, "Locking screens"));
        w.toggle_conn();
        QTRY_VERIFY_WITH_TIMEOUT(w.tcp_server->worker()->is_running(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);
        QVERIFY(!w.send_command("ALL", "lock_screen", Json::object(), true, "Locking screens"));
        tarnwick::test::settle();
        QVERIFY(w.operation_tracker().operations().empty());
        QCOMPARE(w.current_operation_id, std::string());
        for (const QString& line : log_lines(w).mid(lines))
            QVERIFY2(!line.contains(QStringLiteral("lock_screen")), qPrintable(line));
    }
};

TARNWICK_WIDGET_TEST_MAIN(MainWindowTransportTest)
#include "tst_main_window_transport.moc"
