#include <QtTest>

#include <atomic>
#include <string>
#include <thread>

#include "platform/outbound_queue.h"
#include "platform/socket.h"

using namespace tarnwick::platform;

namespace {

constexpr int WAIT_MS = 10000;

struct Pair {
    TcpListenerPtr listener;
    TcpSocketPtr ours;
    TcpSocketPtr peer;
};

Pair connected_pair()
{
    Pair p;
    p.listener = TcpListener::listen("127.0.0.1", 0);
    p.ours = TcpSocket::connect("127.0.0.1", p.listener->port(), 2000);
    p.peer = p.listener->accept(2000);
    return p;
}

// Reads on a thread of its own until the socket ends.
class Reader {
public:
    explicit Reader(TcpSocketPtr socket) : socket_(std::move(socket))
    {
        thread_ = std::thread([this] {
            std::string buffer(65536, '\0');
            for (;;) {
                const ReadResult r = socket_->read(buffer.data(), buffer.size(), 100);
                if (r.status == ReadStatus::Timeout)
                    continue;
                if (r.status != ReadStatus::Data)
                    break;
                std::lock_guard lock(mutex_);
                received_.append(buffer.data(), r.size);
            }
            ended_.store(true);
        });
    }
    ~Reader()
    {
        socket_->shutdown();
        thread_.join();
    }
    std::string received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool ended() const { return ended_.load(); }

private:
    TcpSocketPtr socket_;
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

std::string frame(int index, std::size_t size)
{
    std::string f = std::to_string(index) + ":";
    f.resize(size - 1, static_cast<char>('a' + index % 26));
    return f + "\n";
}

// Pushes frames of `size` until one is refused or `limit` went in; returns how many went in.
int push_until_refused(OutboundQueue& queue, std::size_t size, int limit, QueueWait wait = QueueWait::never)
{
    for (int i = 0; i < limit; ++i)
        if (!queue.push(frame(i, size), wait))
            return i;
    return limit;
}

} // namespace

class TestOutboundQueue : public QObject {
    Q_OBJECT
private slots:
    void framesArriveWholeAndInOrder_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("size");
        QTest::newRow("many-small-frames-joined-into-writes") << 5000 << 120;
        QTest::newRow("frames-larger-than-one-write") << 12 << (700 << 10);
    }
    void framesArriveWholeAndInOrder()
    {
        QFETCH(int, frames);
        QFETCH(int, size);
        Pair p = connected_pair();
        Reader reader(p.peer);
        OutboundQueueOptions o;
        o.max_bytes = 64u << 20;
        OutboundQueue queue(p.ours, o);
        std::string expected;
        for (int i = 0; i < frames; ++i) {
            expected += frame(i, static_cast<std::size_t>(size));
            QVERIFY(queue.push(frame(i, static_cast<std::size_t>(size)), QueueWait::for_room));
        }
        QVERIFY(queue.finish(WAIT_MS));
        QTRY_COMPARE_WITH_TIMEOUT(reader.received().size(), expected.size(), WAIT_MS);
        QVERIFY(reader.received() == expected);
        QVERIFY(!queue.failed());
    }

    // A peer that stops reading: pushes that never wait return at once, and the bound or the send
    // time-out gives the connection up, whichever comes first; the socket is shut down for the
    // connection's reader to notice.
    void peerThatStopsReadingLosesItsConnection_data()
    {
        QTest::addColumn<int>("max_bytes");
        QTest::addColumn<int>("send_timeout_ms");
        QTest::addColumn<QString>("reason");
        QTest::newRow("queue-passes-its-bound") << (256 << 10) << 0 << "the peer is not reading";
        QTest::newRow("write-blocked-past-the-send-time-out") << (512 << 20) << 200 << "no progress within";
    }
    void peerThatStopsReadingLosesItsConnection()
    {
        QFETCH(int, max_bytes);
        QFETCH(int, send_timeout_ms);
        QFETCH(QString, reason);
        Pair p = connected_pair(); // the peer never reads
        OutboundQueueOptions o;
        o.max_bytes = static_cast<std::size_t>(max_bytes);
        o.send_timeout_ms = send_timeout_ms;
        OutboundQueue queue(p.ours, o);
        // Far more than the system's buffers hold; stops at the first refusal.
        const int pushed = push_until_refused(queue, 64u << 10, 1000);
        if (pushed == 1000)
            QTRY_VERIFY_WITH_TIMEOUT(queue.failed(), WAIT_MS);
        QVERIFY(!queue.push(frame(0, 100)));
        QVERIFY2(queue.failure().find(reason.toStdString()) != std::string::npos, queue.failure().c_str());
        QVERIFY(p.ours->is_shut_down());
        char byte = 0;
        QCOMPARE(int(p.ours->read(&byte, 1, WAIT_MS).status), int(ReadStatus::Closed));
    }

    void waitingPushIsHeldBackUntilThePeerReads()
    {
        Pair p = connected_pair();
        OutboundQueueOptions o;
        o.wait_above_bytes = 64u << 10;
        o.send_timeout_ms = 0; // a waiting push waits as long as it takes
        OutboundQueue queue(p.ours, o);
        std::atomic<int> pushed{0};
        std::atomic<bool> done{false};
        // Far more than the system's buffers hold.
        constexpr int FRAMES = 2000;
        std::thread producer([&] {
            for (int i = 0; i < FRAMES; ++i) {
                if (!queue.push(frame(i, 32u << 10), QueueWait::for_room))
                    break;
                pushed.store(i + 1);
            }
            done.store(true);
        });
        // Once the system's buffers are full, the producer is held with no more than the mark queued.
        QTRY_VERIFY_WITH_TIMEOUT(queue.queued_bytes() > (32u << 10), WAIT_MS);
        QVERIFY(!done.load());
        QVERIFY(queue.queued_bytes() <= o.wait_above_bytes);
        QVERIFY(!queue.failed());
        {
            Reader reader(p.peer);
            QTRY_VERIFY_WITH_TIMEOUT(done.load(), WAIT_MS);
            producer.join();
            QCOMPARE(pushed.load(), FRAMES);
            QVERIFY(queue.finish(WAIT_MS));
            QTRY_COMPARE_WITH_TIMEOUT(reader.received().size(), std::size_t(FRAMES) * (32u << 10), WAIT_MS);
        }
    }

    void waitingPushWithoutRoomWithinTheSendTimeOutGivesUp()
    {
        Pair p = connected_pair(); // never reads
        OutboundQueueOptions o;
        o.wait_above_bytes = 64u << 10;
        o.send_timeout_ms = 300;
        OutboundQueue queue(p.ours, o);
        push_until_refused(queue, 32u << 10, 100000, QueueWait::for_room);
        QVERIFY(queue.failed());
        QVERIFY2(queue.failure().find("not taken within the send time-out") != std::string::npos,
                 queue.failure().c_str());
        QVERIFY(p.ours->is_shut_down());
    }

    void stopReturnsWhileTheWriteIsBlocked()
    {
        Pair p = connected_pair(); // never reads
        OutboundQueueOptions o;
        o.send_timeout_ms = 0; // no time-out: only stop() ends the write
        o.max_bytes = 512u << 20;
        auto queue = std::make_unique<OutboundQueue>(p.ours, o);
        push_until_refused(*queue, 1u << 20, 64);
        QTRY_VERIFY_WITH_TIMEOUT(queue->queued_bytes() > 0, WAIT_MS);
        QVERIFY(!queue->finish(50));
        QVERIFY(!queue->failed());
        QVERIFY(!queue->push(frame(1, 10)));
        queue.reset();
    }

    void finishWritesWhatIsQueuedFirst()
    {
        Pair p = connected_pair();
        auto queue = std::make_unique<OutboundQueue>(p.ours);
        for (int i = 0; i < 50; ++i)
            QVERIFY(queue->push(frame(i, 4000)));
        QVERIFY(queue->finish(WAIT_MS));
        queue.reset();
        p.ours->shutdown();
        Reader reader(p.peer);
        QTRY_VERIFY_WITH_TIMEOUT(reader.ended(), WAIT_MS);
        QCOMPARE(reader.received().size(), std::size_t(50 * 4000));
        QVERIFY(reader.received().compare(0, 2, "0:") == 0);
    }

    void writerThatCannotStartRefusesTheFrame()
    {
        Pair p = connected_pair();
        OutboundQueueOptions o;
        o.start_thread = [](std::string, std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        OutboundQueue queue(p.ours, o);
        QVERIFY(!queue.push(frame(0, 100)));
        QVERIFY2(queue.failure().find("cannot start the writer") != std::string::npos, queue.failure().c_str());
    }

    void mainThreadNeverWaits()
    {
        QCOMPARE(int(wait_here()), int(QueueWait::never));
        QueueWait elsewhere = QueueWait::never;
        std::thread([&] { elsewhere = wait_here(); }).join();
        QCOMPARE(int(elsewhere), int(QueueWait::for_room));
    }
};

QTEST_GUILESS_MAIN(TestOutboundQueue)
#include "tst_outbound_queue.moc"
