#include "platform/thread_entry.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include <pthread.h>

using namespace tarnwick::platform;

class ThreadEntryTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { set_thread_error_sink({}); }

    void escapingErrorReachesSinkAndEndsOnlyThatThread()
    {
        std::mutex mutex;
        std::string seen_name;
        std::string seen_what;
        set_thread_error_sink([&](std::string_view name, std::exception_ptr error) {
            std::lock_guard lock(mutex);
            seen_name = std::string(name);
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                seen_what = e.what();
            }
        });
        std::thread t = start_thread("failing-worker", [] { throw std::runtime_error("broken pipe"); });
        t.join();
        std::lock_guard lock(mutex);
        QCOMPARE(QString::fromStdString(seen_name), QStringLiteral("failing-worker"));
        QCOMPARE(QString::fromStdString(seen_what), QStringLiteral("broken pipe"));
    }

    void nonStandardErrorIsCaughtToo()
    {
        std::atomic<bool> reported{false};
        set_thread_error_sink([&](std::string_view, std::exception_ptr) { reported = true; });
        std::thread t = start_thread("odd", [] { throw 42; });
        t.join();
        QVERIFY(reported.load());
    }

    void failingSinkFallsBackWithoutEndingTheProcess()
    {
        set_thread_error_sink([](std::string_view, std::exception_ptr) { throw std::logic_error("sink"); });
        std::thread t = start_thread("sinkless", [] { throw std::runtime_error("x"); });
        t.join();
        QVERIFY(true); // reaching here means the process survived
    }

    void threadIsNamedWithinTheSystemLimit_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("system");
        QTest::newRow("short") << "accept"
                               << "accept";
        QTest::newRow("exactly-15") << "abcdefghijklmno"
                                    << "abcdefghijklmno";
        QTest::newRow("longer-is-cut") << "agent-tcp-reader-42"
                                       << "agent-tcp-reade";
    }

    void threadIsNamedWithinTheSystemLimit()
    {
        QFETCH(QString, given);
        QFETCH(QString, system);
        std::string system_name;
        std::string full_name;
        std::thread t = start_thread(given.toStdString(), [&] {
            char buffer[64] = {0};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            system_name = buffer;
            full_name = current_thread_name();
        });
        t.join();
        QCOMPARE(QString::fromStdString(system_name), system);
        QCOMPARE(QString::fromStdString(full_name), given);
    }
};

QTEST_GUILESS_MAIN(ThreadEntryTest)
#include "tst_thread_entry.moc"
