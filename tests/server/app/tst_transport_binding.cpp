#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>

#include "server/app/transport_binding.h"
#include "server/core/tcp_client_thread.h"
#include "tests/support/signal_log.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using tarnwick::test::SignalLog;

namespace {

constexpr int WAIT_MS = 10000;

class BindingLog : public SignalLog {
public:
    explicit BindingLog(TransportBinding* b)
    {
        record(b, &TransportBinding::started, "started");
        record(b, &TransportBinding::stopped, "stopped");
        record_text(b, &TransportBinding::error, "error");
        record(b, &TransportBinding::client_identified, "identified");
        record(b, &TransportBinding::client_disconnected, "disconnected");
        record(b, &TransportBinding::command_sent, "command_sent");
    }
};

std::unique_ptr<TransportThread> fresh_thread()
{
    return std::make_unique<TCPClientThread>("", "monitor-1", "Room 4");
}

} // namespace

class TransportBindingTest : public QObject {
    Q_OBJECT

private slots:
    void forwardsTheCurrentWorkerOnly()
    {
        TransportBinding binding;
        BindingLog log(&binding);
        QVERIFY(!binding.is_running());
        binding.replace(fresh_thread());
        binding.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.count("started"), std::size_t(1), WAIT_MS);
        QVERIFY(binding.is_running());

        // The replaced worker reports "stopped" twice on its way out; neither reaches the window,
        // so it cannot mark the fresh transport offline.
        QPointer<TransportThread> old = binding.thread();
        binding.replace(fresh_thread());
        QVERIFY(!binding.is_running());
        binding.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.count("started"), std::size_t(2), WAIT_MS);
        QCOMPARE(log.count("stopped"), std::size_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), WAIT_MS);
        QCOMPARE(binding.retired_count(), std::size_t(0));

        // The current worker's own stop does reach it.
        QVERIFY(binding.stop());
        QTRY_VERIFY_WITH_TIMEOUT(log.count("stopped") >= 1, WAIT_MS);
    }

    void slowThreadIsKeptUntilFinishedAndItsLateNotificationsIgnored()
    {
        TransportBinding binding;
        BindingLog log(&binding);
        binding.replace(fresh_thread());
        binding.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.count("started"), std::size_t(1), WAIT_MS);

        // Keep the transport thread busy so that its stop outlasts the 3-second wait.
        QSemaphore busy;
        QSemaphore entered;
        TransportWorker* old_worker = binding.worker();
        QMetaObject::invokeMethod(
            old_worker,
            [&] {
                entered.release();
                busy.acquire();
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, WAIT_MS));

        QPointer<TransportThread> old = binding.thread();
        binding.replace(fresh_thread());
        QCOMPARE(binding.retired_count(), std::size_t(1));
        QVERIFY(!old.isNull());
        QVERIFY(old->isRunning());

        // A late notification of the retired worker, then one of the current worker.
        emit old_worker->client_disconnected(Json{{"pc_name", "LAB-PC01"}});
        emit old_worker->error(QStringLiteral("LAB-PC01: connection reset"));
        emit binding.worker()->command_sent(Json{{"id", "cmd-1"}});
        QTRY_COMPARE_WITH_TIMEOUT(log.count("command_sent"), std::size_t(1), WAIT_MS);
        QCOMPARE(log.count("disconnected"), std::size_t(0));
        QCOMPARE(log.count("error"), std::size_t(0));

        // Once it finishes it is deleted.
        busy.release();
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), WAIT_MS);
        QCOMPARE(binding.retired_count(), std::size_t(0));
        QCOMPARE(log.count("stopped"), std::size_t(0));
    }

    void destructionWaitsForRetiredThreads()
    {
        QSemaphore entered;
        std::atomic<bool> destroying{false};
        std::atomic<bool> work_done{false};
        std::atomic<bool> thread_finished{false};
        {
            TransportBinding binding;
            binding.replace(fresh_thread());
            binding.start();
            QTRY_VERIFY_WITH_TIMEOUT(binding.is_running(), WAIT_MS);
            TransportThread* old = binding.thread();
            TransportWorker* old_worker = binding.worker();
            QObject::connect(
                old, &QThread::finished, old, [&] { thread_finished = true; }, Qt::DirectConnection);
            // The retired worker thread stays busy until the binding is being destroyed, and a
            // little longer: a destruction that does not wait returns before the work is done.
            QMetaObject::invokeMethod(
                old_worker,
                [&] {
                    entered.release();
                    while (!destroying.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    work_done = true;
                },
                Qt::QueuedConnection);
            QVERIFY(entered.tryAcquire(1, WAIT_MS));
            binding.replace(fresh_thread());
            QCOMPARE(binding.retired_count(), std::size_t(1));
            QVERIFY(!work_done);
            destroying = true;
        }
        // Destruction returned only once the retired thread had finished its work and ended.
        QVERIFY(work_done);
        QVERIFY(thread_finished);
    }
};

QTEST_GUILESS_MAIN(TransportBindingTest)
#include "tst_transport_binding.moc"
