#include <QtTest>

#include <atomic>
#include <mutex>

#include "agent/core/multi_tcp_transport.h"
#include "agent/shell/discovery_loop.h"
#include "agent/shell/exception_logging.h"
#include "agent/shell/monitor_targets.h"
#include "platform/thread_name.h"
#include "protocol/json_text.h"

using namespace tarnwick;
using namespace tarnwick::agent;

namespace {

Json parse(const QString& text)
{
    return protocol::parse_json_text(text.toStdString());
}

QString text_of(const Json& value)
{
    return QString::fromStdString(protocol::to_wire_text(value));
}

struct SearchCall {
    int port;
    double timeout;
    int attempts;
};

// A discovery search that answers from a script and records how it was asked; it never sends anything.
class FakeSearch {
public:
    void answer_with(const QList<Json>& answers)
    {
        std::lock_guard guard(mutex_);
        answers_ = answers;
    }
    void fail_with(const std::string& text)
    {
        std::lock_guard guard(mutex_);
        failure_ = text;
    }
    DiscoverySearch function()
    {
        return [this](int port, double timeout, int attempts) -> Json {
            std::lock_guard guard(mutex_);
            calls_.push_back({port, timeout, attempts});
            thread_names_ << QString::fromStdString(current_thread_name());
            if (!failure_.empty()) {
                const std::string text = failure_;
                failure_.clear();
                throw std::runtime_error(text);
            }
            return answers_.isEmpty() ? Json::array() : answers_.takeFirst();
        };
    }
    QList<SearchCall> calls() const
    {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    QStringList thread_names() const
    {
        std::lock_guard guard(mutex_);
        return thread_names_;
    }

private:
    mutable std::mutex mutex_;
    QList<Json> answers_;
    std::string failure_;
    QList<SearchCall> calls_;
    QStringList thread_names_;
};

// Keeps its members by host and port like the outbound transport.
class FakeTransport {
public:
    explicit FakeTransport(Json monitors) : monitors_(std::move(monitors)) {}
    bool connected()
    {
        ++connected_checks;
        return is_connected.load();
    }
    Json add_monitors(const Json& targets)
    {
        std::lock_guard guard(mutex_);
        Json added = Json::array();
        for (const Json& target : targets) {
            const std::string key =
                QString::fromStdString(target.value("host", std::string())).trimmed().toLower().toStdString() + ":" +
                std::to_string(target.value("port", 9001));
            bool known = false;
            for (const Json& m : monitors_)
                known =
                    known || QString::fromStdString(m.value("host", std::string())).trimmed().toLower().toStdString() +
                                     ":" + std::to_string(m.value("port", 9001)) ==
                                 key;
            if (known)
                continue;
            monitors_.push_back(target);
            added.push_back(target);
        }
        return added;
    }
    Json monitors() const
    {
        std::lock_guard guard(mutex_);
        return monitors_;
    }

    std::atomic<bool> is_connected{false};
    std::atomic<int> connected_checks{0};

private:
    mutable std::mutex mutex_;
    Json monitors_;
};

class LogLines {
public:
    LogFunction function()
    {
        return [this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_ << QString::fromStdString(line);
        };
    }
    QStringList lines() const
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

const char* SETTINGS_WITHOUT_MONITORS =
    R"({"server_port": 9100, "discovery_port": 9200, "auth_token": "lab-token", "monitors": []})";

} // namespace

class TestMonitorTargets : public QObject {
    Q_OBJECT
private slots:
    void startUpTargets_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<bool>("searches");
        QTest::addColumn<QString>("targets");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("configured-monitor")
            << R"({"server_port": 9100, "discovery_port": 9200, "auth_token": "t", "monitors": [{"id": "lab", "name": "Lab", "host": "127.0.0.9", "port": 9001, "auth_token": "t", "priority": 1}]})"
            << "[]" << false
            << R"([{"id":"lab","name":"Lab","host":"127.0.0.9","port":9001,"auth_token":"t","priority":1}])"
            << QStringList{};
        QTest::newRow("no-answer-falls-back-to-local")
            << SETTINGS_WITHOUT_MONITORS << "[]" << true
            << R"([{"id":"fallback-local","name":"127.0.0.1","host":"127.0.0.1","port":9100,"auth_token":"lab-token","priority":0}])"
            << QStringList{"TCP server discovery failed; falling back to 127.0.0.1:9100"};
        QTest::newRow("settings-without-monitors-key")
            << R"({"server_port": 9001})"
            << "[]" << true
            << R"([{"id":"fallback-local","name":"127.0.0.1","host":"127.0.0.1","port":9001,"auth_token":"","priority":0}])"
            << QStringList{"TCP server discovery failed; falling back to 127.0.0.1:9001"};
        QTest::newRow("two-answers")
            << SETTINGS_WITHOUT_MONITORS
            << R"([{"server_id": "a", "host": "127.0.0.21", "port": 9001, "server_name": "Lab 1"},
                   {"server_id": "b", "host": "127.0.0.22", "port": 9005, "server_name": "Lab 2"}])"
            << true
            << R"([{"id":"a","name":"Lab 1","host":"127.0.0.21","port":9001,"auth_token":"lab-token","priority":0},)"
               R"({"id":"b","name":"Lab 2","host":"127.0.0.22","port":9005,"auth_token":"lab-token","priority":1}])"
            << QStringList{"Discovered TCP monitors: 127.0.0.21=127.0.0.21:9001, 127.0.0.22=127.0.0.22:9005"};
        QTest::newRow("answer-without-id-or-name")
            << SETTINGS_WITHOUT_MONITORS
            << R"([{"server_id": "", "host": "127.0.0.30", "port": 9001, "server_name": ""},
                   {"server_id": "", "host": "127.0.0.31", "port": 9001, "server_name": "Room 2"}])"
            << true
            << R"([{"id":"discovered-1","name":"127.0.0.30","host":"127.0.0.30","port":9001,"auth_token":"lab-token","priority":0},)"
               R"({"id":"Room 2","name":"Room 2","host":"127.0.0.31","port":9001,"auth_token":"lab-token","priority":1}])"
            << QStringList{"Discovered TCP monitors: 127.0.0.30=127.0.0.30:9001, 127.0.0.31=127.0.0.31:9001"};
    }
    void startUpTargets()
    {
        QFETCH(QString, settings);
        QFETCH(QString, answers);
        QFETCH(bool, searches);
        QFETCH(QString, targets);
        QFETCH(QStringList, log);
        FakeSearch search;
        search.answer_with({parse(answers)});
        LogLines lines;

        const Json result = resolve_monitor_targets(parse(settings), search.function(), lines.function());

        QCOMPARE(text_of(result), text_of(parse(targets)));
        QCOMPARE(lines.lines(), log);
        const QList<SearchCall> calls = search.calls();
        QCOMPARE(calls.size(), searches ? 1 : 0);
        if (searches) {
            QCOMPARE(calls[0].port, parse(settings).value("discovery_port", 9002));
            QCOMPARE(calls[0].timeout, 3.0);
            QCOMPARE(calls[0].attempts, 3);
        }
    }

    void startUpSearchErrorReachesTheCaller()
    {
        FakeSearch search;
        search.fail_with("cannot create socket");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, resolve_monitor_targets(parse(SETTINGS_WITHOUT_MONITORS),
                                                                             search.function(), LogLines().function()));
    }

    void targetsText_data()
    {
        QTest::addColumn<QString>("targets");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "[]"
                               << "none";
        QTest::newRow("name-first") << R"([{"id": "a", "name": "Lab 1", "host": "h1", "port": 9001}])"
                                    << "Lab 1=h1:9001";
        QTest::newRow("id-without-name") << R"([{"id": "a", "name": "", "host": "h1", "port": 9001}])"
                                         << "a=h1:9001";
        QTest::newRow("host-only") << R"([{"host": "h1", "port": 9001}, {"host": "h2", "port": 9002}])"
                                   << "h1=h1:9001, h2=h2:9002";
    }
    void targetsText()
    {
        QFETCH(QString, targets);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(monitor_targets_text(parse(targets))), text);
    }

    void noLoopWhenMonitorsAreConfigured()
    {
        FakeTransport transport(Json::array());
        FakeSearch search;
        auto loop =
            start_discovery_loop(DiscoveryTransport::of(transport),
                                 parse(R"({"monitors": [{"id": "lab", "host": "127.0.0.9", "port": 9001}]})"),
                                 std::make_shared<StopFlag>(), {search.function(), std::chrono::milliseconds(1), {}});
        QVERIFY(!loop);
    }

    void loopAddsNewMonitorsOnly()
    {
        const Json fallback =
            resolve_monitor_targets(parse(SETTINGS_WITHOUT_MONITORS), FakeSearch().function(), LogLines().function());
        FakeTransport transport(fallback);
        FakeSearch search;
        search.answer_with({
            parse(R"([{"server_id": "a", "host": "127.0.0.21", "port": 9001, "server_name": "Lab 1"}])"),
            // Already a member, written differently: nothing is added and nothing logged.
            parse(R"([{"server_id": "a", "host": " 127.0.0.21 ", "port": 9001, "server_name": "Lab 1"},
                      {"server_id": "", "host": "127.0.0.1", "port": 9100, "server_name": ""}])"),
            parse(R"([{"server_id": "b", "host": "127.0.0.22", "port": 9001, "server_name": ""}])"),
        });
        LogLines lines;
        auto stop = std::make_shared<StopFlag>();
        auto loop = start_discovery_loop(DiscoveryTransport::of(transport), parse(SETTINGS_WITHOUT_MONITORS), stop,
                                         {search.function(), std::chrono::milliseconds(1), lines.function()});
        QVERIFY(loop);
        QTRY_VERIFY_WITH_TIMEOUT(search.calls().size() >= 4, 20000);
        loop->stop();
        QVERIFY(stop->is_set());

        QCOMPARE(lines.lines(), (QStringList{"Discovered TCP monitors while running: Lab 1=127.0.0.21:9001",
                                             "Discovered TCP monitors while running: 127.0.0.22=127.0.0.22:9001"}));
        const Json members = transport.monitors();
        QCOMPARE(members.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(members[2]["auth_token"].get<std::string>()), QStringLiteral("lab-token"));
        for (const SearchCall& call : search.calls()) {
            QCOMPARE(call.port, 9200);
            QCOMPARE(call.timeout, 2.0);
            QCOMPARE(call.attempts, 2);
        }
        QCOMPARE(search.thread_names().value(0), QString::fromLatin1(DISCOVERY_THREAD_NAME));
        QVERIFY(std::string_view(DISCOVERY_THREAD_NAME).size() <= platform::MAX_THREAD_NAME_BYTES);
    }

    void loopFeedsTheOutboundTransport()
    {
        // Never started, so the transport opens no connection; it only keeps its members.
        const Json settings = parse(SETTINGS_WITHOUT_MONITORS);
        MultiTCPAgentTransport transport(resolve_monitor_targets(settings, {}, LogLines().function()), "pc-1");
        FakeSearch search;
        search.answer_with({
            parse(R"([{"server_id": "", "host": " 127.0.0.1 ", "port": 9100, "server_name": ""},
                      {"server_id": "a", "host": "127.0.0.21", "port": 9001, "server_name": "Lab 1"}])"),
        });
        LogLines lines;
        auto loop = start_discovery_loop(DiscoveryTransport::of(transport), settings, std::make_shared<StopFlag>(),
                                         {search.function(), std::chrono::milliseconds(1), lines.function()});
        QTRY_VERIFY_WITH_TIMEOUT(search.calls().size() >= 2, 20000);
        loop->stop();
        QCOMPARE(lines.lines(), QStringList{"Discovered TCP monitors while running: Lab 1=127.0.0.21:9001"});
        const Json members = transport.monitors();
        QCOMPARE(members.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(members[0]["id"].get<std::string>()), QStringLiteral("fallback-local"));
        QCOMPARE(QString::fromStdString(members[1]["id"].get<std::string>()), QStringLiteral("a"));
    }

    void loopDoesNotSearchWhileConnected()
    {
        FakeTransport transport(Json::array());
        transport.is_connected = true;
        FakeSearch search;
        auto loop =
            start_discovery_loop(DiscoveryTransport::of(transport), parse(SETTINGS_WITHOUT_MONITORS),
                                 std::make_shared<StopFlag>(), {search.function(), std::chrono::milliseconds(1), {}});
        QTRY_VERIFY_WITH_TIMEOUT(transport.connected_checks.load() >= 5, 20000);
        QCOMPARE(search.calls().size(), 0);

        transport.is_connected = false;
        QTRY_VERIFY_WITH_TIMEOUT(search.calls().size() >= 1, 20000);
        loop->stop();
    }

    void loopLogsSearchErrorsAndGoesOn()
    {
        FakeTransport transport(Json::array());
        FakeSearch search;
        search.fail_with("network is unreachable");
        search.answer_with(
            {parse(R"([{"server_id": "a", "host": "127.0.0.21", "port": 9001, "server_name": "Lab 1"}])")});
        LogLines lines;
        auto loop = start_discovery_loop(DiscoveryTransport::of(transport), parse(SETTINGS_WITHOUT_MONITORS),
                                         std::make_shared<StopFlag>(),
                                         {search.function(), std::chrono::milliseconds(1), lines.function()});
        QTRY_COMPARE_WITH_TIMEOUT(lines.lines().size(), 2, 20000);
        loop.reset();
        QCOMPARE(lines.lines(), (QStringList{"TCP discovery retry failed: network is unreachable",
                                             "Discovered TCP monitors while running: Lab 1=127.0.0.21:9001"}));
    }

    void stopEndsAWaitingLoopAtOnce()
    {
        FakeTransport transport(Json::array());
        FakeSearch search;
        auto stop = std::make_shared<StopFlag>();
        // An interval far beyond the test's time-out: only the stop flag can end the wait.
        auto loop = start_discovery_loop(DiscoveryTransport::of(transport), parse(SETTINGS_WITHOUT_MONITORS), stop,
                                         {search.function(), std::chrono::hours(24), {}});
        stop->set();
        loop.reset();
        QCOMPARE(search.calls().size(), 0);
        QCOMPARE(transport.connected_checks.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMonitorTargets)
#include "tst_monitor_targets.moc"
