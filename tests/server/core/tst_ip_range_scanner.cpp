#include <QtTest>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "hub_test_support.h"
#include "loopback_agent.h"
#include "protocol/handshake.h"
#include "protocol/messages.h"
#include "server/core/ip_range_scanner.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace tarnwick::testing;

namespace {

// Answers the probe as the agent's listener does, then closes.
LoopbackAgent::Responder discovery_agent(const std::string& token, const std::string& pc, const std::string& device_id)
{
    return [=](LoopbackAgent::Connection& c, const Json& m) {
        if (m.value("type", "") != "discovery_request")
            return;
        if (!protocol::token_authorized(token, m))
            c.send(protocol::auth_failed_error(m));
        else
            c.send(protocol::discovery_response(m["id"].get<std::string>(), pc, device_id, "2.1", {"usb", "file_ack"}));
        c.socket->shutdown();
    };
}

LoopbackAgent::Responder raw_answer(const std::string& bytes)
{
    return [=](LoopbackAgent::Connection& c, const Json&) { c.send_raw(bytes); };
}

// Maps the scanned addresses onto loopback listeners, so no other address is ever contacted.
IPRangeScanner::Connector mapped(std::map<std::string, int> ports, int fallback, std::atomic<int>* calls = nullptr)
{
    return [ports = std::move(ports), fallback, calls](const std::string& address, int, int timeout_ms) {
        if (calls)
            ++*calls;
        auto it = ports.find(address);
        return platform::TcpSocket::connect("127.0.0.1", it == ports.end() ? fallback : it->second, timeout_ms);
    };
}

constexpr int WAIT_MS = 10000;

// Runs one scan on a thread of its own. On the way out `release` frees whatever still holds the
// scan (so a failed check never leaves the thread behind), then the thread is joined.
class BackgroundScan {
public:
    BackgroundScan(IPRangeScanner& scanner, std::string range_text, std::function<void()> release)
        : release_(std::move(release)), thread_([this, &scanner, range_text] {
              auto found = scanner.scan(range_text);
              std::lock_guard lock(mutex_);
              found_ = std::move(found);
              done_ = true;
          })
    {
    }
    ~BackgroundScan()
    {
        if (!done())
            release_();
        thread_.join();
    }
    bool done() const
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::vector<Json> found() const
    {
        std::lock_guard lock(mutex_);
        return found_;
    }

private:
    std::function<void()> release_;
    mutable std::mutex mutex_;
    bool done_ = false;
    std::vector<Json> found_;
    std::thread thread_;
};

} // namespace

class TestIpRangeScanner : public QObject {
    Q_OBJECT
private slots:
    void expandsSpecs_data()
    {
        QTest::addColumn<QString>("range_text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("single") << "10.0.0.5" << 1 << "10.0.0.5"
                                << "10.0.0.5";
        QTest::newRow("single-trimmed") << "  192.168.1.20 \t" << 1 << "192.168.1.20"
                                        << "192.168.1.20";
        QTest::newRow("slash-30") << "10.0.0.0/30" << 2 << "10.0.0.1"
                                  << "10.0.0.2";
        QTest::newRow("slash-31") << "10.0.0.4/31" << 2 << "10.0.0.4"
                                  << "10.0.0.5";
        QTest::newRow("slash-32") << "10.0.0.9/32" << 1 << "10.0.0.9"
                                  << "10.0.0.9";
        QTest::newRow("host-bits") << "10.0.0.5/24" << 254 << "10.0.0.1"
                                   << "10.0.0.254";
        QTest::newRow("slash-16") << "172.16.0.0/16" << 65534 << "172.16.0.1"
                                  << "172.16.255.254";
        QTest::newRow("range") << "10.0.0.250 - 10.0.1.2" << 9 << "10.0.0.250"
                               << "10.0.1.2";
        QTest::newRow("range-one") << "10.0.0.7-10.0.0.7" << 1 << "10.0.0.7"
                                   << "10.0.0.7";
        QTest::newRow("range-at-cap") << "10.0.0.0-10.0.255.255" << 65536 << "10.0.0.0"
                                      << "10.0.255.255";
    }
    void expandsSpecs()
    {
        QFETCH(QString, range_text);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const auto out = expand_ip_spec(range_text.toStdString());
        QCOMPARE(int(out.size()), count);
        QCOMPARE(QString::fromStdString(out.front()), first);
        QCOMPARE(QString::fromStdString(out.back()), last);
        for (std::size_t i = 1; i < out.size(); ++i)
            QVERIFY(out[i] != out[i - 1]);
    }

    void refusesSpecs_data()
    {
        QTest::addColumn<QString>("range_text");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank") << "   "
                               << "Enter an IP address, CIDR network, or start-end range";
        QTest::newRow("backwards") << "10.0.0.9-10.0.0.7"
                                   << "Range end must not be before range start";
        QTest::newRow("range-over-cap") << "10.0.0.0-10.1.0.0"
                                        << "Range contains 65,537 addresses; limit is 65,536";
        QTest::newRow("slash-15") << "10.0.0.0/15"
                                  << "Network contains 131,070 usable addresses; limit is 65,536";
        QTest::newRow("slash-0") << "0.0.0.0/0"
                                 << "Network contains 4,294,967,294 usable addresses; limit is 65,536";
        QTest::newRow("whole-range") << "0.0.0.0-255.255.255.255"
                                     << "Range contains 4,294,967,296 addresses; limit is 65,536";
        QTest::newRow("octet-too-big") << "10.0.0.256"
                                       << "'10.0.0.256' does not appear to be an IPv4 address";
        QTest::newRow("three-octets") << "10.0.0"
                                      << "'10.0.0' does not appear to be an IPv4 address";
        QTest::newRow("leading-zero") << "010.0.0.1"
                                      << "'010.0.0.1' does not appear to be an IPv4 address";
        QTest::newRow("word") << "lab"
                              << "'lab' does not appear to be an IPv4 address";
        QTest::newRow("range-bad-side") << "10.0.0.1-x"
                                        << "'x' does not appear to be an IPv4 address";
        QTest::newRow("prefix-33") << "10.0.0.0/33"
                                   << "'10.0.0.0/33' does not appear to be an IPv4 network";
        QTest::newRow("prefix-word") << "10.0.0.0/abc"
                                     << "'10.0.0.0/abc' does not appear to be an IPv4 network";
    }
    void refusesSpecs()
    {
        QFETCH(QString, range_text);
        QFETCH(QString, message);
        try {
            expand_ip_spec(range_text.toStdString());
            QFAIL("the range expanded");
        } catch (const ScanSpecError& e) {
            QCOMPARE(QString::fromStdString(e.what()), message);
        }
    }

    void settingsAreClamped_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("workersUsed");
        QTest::newRow("defaults") << 0.8 << 64 << 800 << 64;
        QTest::newRow("short-timeout") << 0.05 << 0 << 100 << 1;
        QTest::newRow("many-workers") << 2.0 << 1000 << 2000 << 256;
        QTest::newRow("negative") << -1.0 << -5 << 100 << 1;
    }
    void settingsAreClamped()
    {
        QFETCH(double, timeout);
        QFETCH(int, workers);
        QFETCH(int, timeoutMs);
        QFETCH(int, workersUsed);
        IPRangeScanner s(9001, timeout, workers);
        QCOMPARE(s.timeout_ms(), timeoutMs);
        QCOMPARE(s.workers(), workersUsed);
    }

    void portsAreRangeChecked()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IPRangeScanner(0));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IPRangeScanner(65536));
        QCOMPARE(IPRangeScanner(65535).port(), 65535);
    }

    void findsOnlyCorrectAnswers()
    {
        LoopbackAgent good(discovery_agent("lab-token", "LAB-01", "device-aaa"));
        LoopbackAgent sparse([](LoopbackAgent::Connection& c, const Json& m) {
            c.send(Json{{"type", "discovery_response"}, {"id", m["id"]}});
        });
        LoopbackAgent garbage(raw_answer("this is not json\n"));
        LoopbackAgent other_id(raw_answer(R"({"type":"discovery_response","id":"discover-other","pc_name":"X"})"
                                          "\n"));
        LoopbackAgent wrong_type([](LoopbackAgent::Connection& c, const Json& m) {
            c.send(Json{{"type", "status"}, {"id", m["id"]}, {"pc_name", "X"}, {"state", Json::object()}});
        });
        LoopbackAgent bad_caps([](LoopbackAgent::Connection& c, const Json& m) {
            c.send(Json{{"type", "discovery_response"}, {"id", m["id"]}, {"capabilities", "usb"}});
        });
        LoopbackAgent closes([](LoopbackAgent::Connection& c, const Json&) { c.socket->shutdown(); });
        const int nothing = closed_port();

        IPRangeScanner scanner(9001, 0.5, 4, "lab-token", "monitor-1", "Room 4");
        scanner.set_connector(mapped({{"10.0.0.1", good.port()},
                                      {"10.0.0.2", garbage.port()},
                                      {"10.0.0.3", other_id.port()},
                                      {"10.0.0.4", wrong_type.port()},
                                      {"10.0.0.5", sparse.port()},
                                      {"10.0.0.6", bad_caps.port()},
                                      {"10.0.0.7", closes.port()}},
                                     nothing));
        std::vector<Json> reported;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        const auto found = scanner.scan(
            "10.0.0.1-10.0.0.8", [&](const Json& d) { reported.push_back(d); },
            [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });

        QCOMPARE(found.size(), std::size_t(2));
        QCOMPARE(reported, found);
        QCOMPARE(progress.size(), std::size_t(8));
        QCOMPARE(progress.back(), (std::pair<std::int64_t, std::int64_t>(8, 8)));

        std::map<std::string, Json> by_address;
        for (const auto& d : found)
            by_address[d["ip_address"].get<std::string>()] = d;
        const Json& full = by_address.at("10.0.0.1");
        std::vector<std::string> keys;
        for (auto it = full.begin(); it != full.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"device_id", "pc_name", "ip_address", "port", "version",
                                                 "capabilities", "protocol_version", "response_ms"}));
        QCOMPARE(full["device_id"].get<std::string>(), std::string("device-aaa"));
        QCOMPARE(full["pc_name"].get<std::string>(), std::string("LAB-01"));
        QCOMPARE(full["port"].get<int>(), 9001);
        QCOMPARE(full["version"].get<std::string>(), std::string("2.1"));
        QCOMPARE(full["capabilities"], (Json{"usb", "file_ack"}));
        QVERIFY(full["response_ms"].get<std::int64_t>() >= 0);
        const Json& bare = by_address.at("10.0.0.5");
        QCOMPARE(bare["device_id"].get<std::string>(), std::string());
        QCOMPARE(bare["capabilities"], Json::array());
        QCOMPARE(bare["protocol_version"].get<int>(), 1);

        const Json request = good.received_of_type("discovery_request").at(0);
        QCOMPARE(request["monitor_id"].get<std::string>(), std::string("monitor-1"));
        QCOMPARE(request["monitor_name"].get<std::string>(), std::string("Room 4"));
        QCOMPARE(request["protocol_version"].get<int>(), 1);
        QCOMPARE(request["auth_token"].get<std::string>(), std::string("lab-token"));
        QVERIFY(request["id"].get<std::string>().rfind("discover-", 0) == 0);
    }

    void tokenDecides_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("found");
        QTest::newRow("right-token") << "lab-token" << 1;
        QTest::newRow("wrong-token") << "lab-tokem" << 0;
        QTest::newRow("no-token") << "" << 0;
    }
    void tokenDecides()
    {
        QFETCH(QString, token);
        QFETCH(int, found);
        LoopbackAgent agent(discovery_agent("lab-token", "LAB-02", "device-bbb"));
        IPRangeScanner scanner(agent.port(), 1.0, 8, token.toStdString());
        QCOMPARE(int(scanner.scan("127.0.0.1").size()), found);
        const Json request = agent.received_of_type("discovery_request").at(0);
        QCOMPARE(request.contains("auth_token"), !token.isEmpty());
    }

    void badSpecFailsBeforeAnyProbe()
    {
        std::atomic<int> calls{0};
        IPRangeScanner scanner;
        scanner.set_connector(mapped({}, closed_port(), &calls));
        QVERIFY_THROWS_EXCEPTION(ScanSpecError, scanner.scan("10.0.0.9-10.0.0.1"));
        QCOMPARE(calls.load(), 0);
    }

    void cancelReturnsPromptlyWithWhatWasFound()
    {
        LoopbackAgent good(discovery_agent("lab-token", "LAB-01", "device-aaa"));
        LoopbackAgent silent; // accepts and never answers
        IPRangeScanner scanner(9001, 30.0, 16, "lab-token");
        scanner.set_connector(mapped({{"10.0.0.1", good.port()}}, silent.port()));
        std::int64_t progress_after_cancel = 0;
        bool cancelled = false;
        const auto found = scanner.scan(
            "10.0.0.0/24",
            [&](const Json&) {
                scanner.cancel();
                cancelled = true;
            },
            [&](std::int64_t, std::int64_t) {
                if (cancelled)
                    ++progress_after_cancel;
            });
        QCOMPARE(found.size(), std::size_t(1));
        QCOMPARE(progress_after_cancel, std::int64_t(1)); // the progress of the probe that found it
        // The scanner can be used again.
        scanner.set_connector(mapped({{"10.0.0.1", good.port()}}, closed_port()));
        QCOMPARE(scanner.scan("10.0.0.1-10.0.0.3").size(), std::size_t(1));
    }

    void cancelFromAnotherThread()
    {
        // Probes wait for an hour on silent hosts, so the scan ends only if the cancel reaches them.
        LoopbackAgent silent;
        IPRangeScanner scanner(9001, 3600.0, 8);
        scanner.set_connector(mapped({}, silent.port()));
        BackgroundScan background(scanner, "10.0.0.0/24", [&] { silent.close_all(); });
        QTRY_COMPARE_WITH_TIMEOUT(silent.accepted(), 8, WAIT_MS);
        std::thread canceller([&] { scanner.cancel(); });
        canceller.join();
        QTRY_VERIFY_WITH_TIMEOUT(background.done(), WAIT_MS);
        QVERIFY(background.found().empty());
        QCOMPARE(silent.accepted(), 8);
    }

    void deadlineEndsAProbeThatKeepsTrickling()
    {
        // One byte every few milliseconds and never a line end: every read succeeds well within
        // its hour, so only the deadline ends the probe.
        std::atomic<bool> stop{false};
        LoopbackAgent trickle([&](LoopbackAgent::Connection& c, const Json&) {
            while (!stop.load()) {
                c.send_raw("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        IPRangeScanner scanner(trickle.port(), 3600.0, 1);
        scanner.set_probe_deadline_ms(300);
        QCOMPARE(scanner.probe_deadline_ms(), 300);
        BackgroundScan background(scanner, "127.0.0.1", [&] {
            stop = true;
            scanner.cancel();
        });
        QTRY_VERIFY_WITH_TIMEOUT(background.done(), WAIT_MS);
        QVERIFY(background.found().empty());
        stop = true;
    }

    void slowHostIsCutOffByTheDeadline()
    {
        std::atomic<bool> stop{false};
        LoopbackAgent trickle([&](LoopbackAgent::Connection& c, const Json&) {
            // One byte at a time and never a line end.
            for (int i = 0; i < 500 && !stop.load(); ++i) {
                c.send_raw("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        IPRangeScanner scanner(trickle.port(), 0.1, 1);
        QCOMPARE(scanner.probe_deadline_ms(), 400);
        QVERIFY(scanner.scan("127.0.0.1").empty());
        stop = true;
    }
};

QTEST_GUILESS_MAIN(TestIpRangeScanner)
#include "tst_ip_range_scanner.moc"
