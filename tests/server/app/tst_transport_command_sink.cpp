#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

#include "protocol/errors.h"
#include "server/app/operation_tracker.h"
#include "server/app/transport_binding.h"
#include "server/app/transport_command_sink.h"
#include "server/core/tcp_client_thread.h"
#include "tests/support/console_concern_fakes.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;

namespace {

// A transport that writes to as many connections as it is told.
class CountingWorker : public TransportWorker {
public:
    CommandSendResult send_command(const Json& target, const std::string& command, const Json& params) override
    {
        sends.push_back(Json{{"target", target}, {"command", command}, {"params", params}});
        if (fail)
            throw tarnwick::protocol::MessageTooLargeError("message too large");
        return {"cmd-" + std::to_string(sends.size()), connections};
    }
    void start() override { set_running(true); }
    void stop() override { set_running(false); }

    std::vector<Json> sends;
    int connections = 1;
    bool fail = false;
};

} // namespace

class TransportCommandSinkTest : public QObject {
    Q_OBJECT

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<RecordingBanner> banner;
    std::unique_ptr<OperationTracker> tracker;
    std::unique_ptr<FakeDeviceStore> store;
    std::unique_ptr<RecordingLog> log;
    std::unique_ptr<TransportCommandSink> sink;
    std::unique_ptr<CountingWorker> worker;

private slots:
    void init()
    {
        qRegisterMetaType<tarnwick::Json>();
        clock = std::make_shared<ManualClock>();
        banner = std::make_unique<RecordingBanner>();
        tracker = std::make_unique<OperationTracker>(*banner, clock);
        store = std::make_unique<FakeDeviceStore>();
        store->add("PC1", true);
        store->add("PC2", true);
        log = std::make_unique<RecordingLog>();
        sink = std::make_unique<TransportCommandSink>(*tracker, store->records, *log);
        worker = std::make_unique<CountingWorker>();
        sink->set_worker(worker.get());
    }

    void stoppedTransportSendsNothing()
    {
        QSignalSpy sent(worker.get(), &TransportWorker::command_sent);
        QVERIFY(!sink->send_command("ALL", "lock_screen", Json::object(), true));
        QVERIFY(worker->sends.empty());
        QCOMPARE(sent.count(), 0);
        QVERIFY(tracker->operations().empty());
        QVERIFY(log->lines.empty());
        QVERIFY(banner->shown.empty());
    }

    void noWorkerSendsNothing()
    {
        sink->set_worker(nullptr);
        QVERIFY(!sink->send_command("ALL", "get_status"));
    }

    void unwrittenCommandIsNeitherTrackedNorAnnounced()
    {
        worker->start();
        worker->connections = 0;
        QSignalSpy sent(worker.get(), &TransportWorker::command_sent);
        QVERIFY(!sink->send_command("PC9", "lock_screen", Json::object(), true, "Locking screens"));
        QCOMPARE(worker->sends.size(), std::size_t(1));
        QCOMPARE(sent.count(), 0);
        QVERIFY(tracker->operations().empty());
        QVERIFY(banner->shown.empty());
    }

    void writtenCommandIsTrackedThenAnnounced()
    {
        worker->start();
        worker->connections = 2;
        QSignalSpy sent(worker.get(), &TransportWorker::command_sent);
        QVERIFY(sink->send_command("ALL", "lock_screen", Json{{"title", "T"}}, true, "Locking screens"));
        QCOMPARE(worker->sends[0]["params"], (Json{{"title", "T"}}));
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent[0][0].value<Json>(),
                 (Json{{"id", "cmd-1"}, {"target", "ALL"}, {"command", "lock_screen"}, {"sent", 2}}));
        QCOMPARE(tracker->operations().size(), std::size_t(1));
        QCOMPARE(tracker->operations()[0].command_ids, std::set<std::string>{"cmd-1"});
        QCOMPARE(banner->last().detail, std::string("Target: ALL | 0/2 acknowledged"));
    }

    void untrackedCommandIsAnnouncedOnly()
    {
        worker->start();
        QSignalSpy sent(worker.get(), &TransportWorker::command_sent);
        QVERIFY(sink->send_command("PC1", "get_status", Json()));
        QCOMPARE(worker->sends[0]["params"], Json::object());
        QCOMPARE(sent.count(), 1);
        QVERIFY(tracker->operations().empty());
    }

    void listTargetSendsEachName()
    {
        worker->start();
        QSignalSpy sent(worker.get(), &TransportWorker::command_sent);
        QVERIFY(sink->send_command(Json{"PC1", "PC2"}, "unlock_screen", Json::object(), true));
        QCOMPARE(worker->sends.size(), std::size_t(2));
        QCOMPARE(worker->sends[1]["target"], Json("PC2"));
        QCOMPARE(sent.count(), 2);
        QCOMPARE(tracker->operations().size(), std::size_t(2));
    }

    void refusedFramingIsLoggedAndReportedUnsent()
    {
        worker->start();
        worker->fail = true;
        QSignalSpy sent(worker.get(), &TransportWorker::command_sent);
        QVERIFY(!sink->send_command("PC1", "set_status_content", Json::object(), true));
        QCOMPARE(sent.count(), 0);
        QVERIFY(tracker->operations().empty());
        QCOMPARE(log->lines.size(), std::size_t(1));
        QVERIFY(log->lines[0].rfind("TCP error: ", 0) == 0);
    }

    void followsTheBindingsCurrentWorker()
    {
        TransportBinding binding;
        sink->follow(binding);
        QVERIFY(!sink->worker());
        QVERIFY(!sink->send_command("PC1", "get_status"));
        binding.replace(std::make_unique<TCPClientThread>());
        QCOMPARE(sink->worker(), binding.worker());
        TransportWorker* first = binding.worker();
        binding.replace(std::make_unique<TCPClientThread>());
        QVERIFY(sink->worker() != first);
        QCOMPARE(sink->worker(), binding.worker());
    }

    void deletedWorkerIsForgotten()
    {
        worker->start();
        worker.reset();
        QVERIFY(!sink->send_command("PC1", "get_status"));
    }
};

QTEST_GUILESS_MAIN(TransportCommandSinkTest)
#include "tst_transport_command_sink.moc"
