// A deliberate data race between a test slot and a plain thread. Under ThreadSanitizer the race
// must be reported and the run must fail (CTest expects that failure there); a suppression that
// hides reports whose stacks pass through Qt would let it pass and turn the job red. Other builds
// skip it.

#include <QtTest>

#include <atomic>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define TARNWICK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_UNDER_TSAN 1
#endif
#endif

class TsanCanaryTest : public QObject {
    Q_OBJECT

private slots:
    void unsynchronisedWritesAreReported()
    {
#ifdef TARNWICK_UNDER_TSAN
        static int shared = 0;
        std::atomic<bool> written{false};
        std::thread writer([&written] {
            shared = 1;
            // Relaxed: tells the slot to go on without ordering the two writes.
            written.store(true, std::memory_order_relaxed);
        });
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        shared = 2; // races with the writer's store
        writer.join();
        QCOMPARE(shared, 2);
#else
        QSKIP("the race is only run under ThreadSanitizer");
#endif
    }
};

QTEST_GUILESS_MAIN(TsanCanaryTest)
#include "tst_tsan_canary.moc"
