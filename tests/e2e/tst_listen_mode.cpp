// Listen mode end to end: the real tarnwick-agent program on a display of the test's own, and
// the console core's outbound hub connecting to it.

#include <QtTest>

#include <filesystem>

#include "platform/socket.h"
#include "protocol/messages.h"
#include "server/core/ip_range_scanner.h"
#include "server/core/tcp_client_thread.h"
#include "tests/agent/core/socket_peer.h"
#include "tests/e2e/agent_scenario.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = test::E2E_WAIT_MS;
const char TOKEN[] = "e2e-lab-token";
const char MONITOR_ID[] = "monitor-e2e0001";
// The agent runs under a host name of its own, as each PC of a lab has one.
const std::string PC = "LAB-E2E-01";

} // namespace

class TestListenMode : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    test::PrivateDisplay display_;
    std::unique_ptr<test::Desktop> desktop_;
    std::unique_ptr<test::AgentProcess> agent_;
    int port_ = 0;
    std::unique_ptr<TCPClientThread> console_;
    std::unique_ptr<test::ConsoleLog> log_;
    std::unique_ptr<test::ConsoleDriver> driver_;
    Json device_;

    TCPClientWorker& worker() { return *console_->worker(); }

    void start_agent()
    {
        const Json settings{{"connection_mode", "listen"}, {"listen_host", "127.0.0.1"},
                            {"server_port", port_},        {"device_id", "device-e2e-0001"},
                            {"auth_token", TOKEN},         {"monitors", Json::array()}};
        QVERIFY(agent_->start(settings, TOKEN));
        QTRY_VERIFY_WITH_TIMEOUT(agent_->accepts_connections(port_), 3 * WAIT_MS);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        QVERIFY2(display_.start(), "Xvfb did not start");
        desktop_ = std::make_unique<test::Desktop>(display_.name());
        QVERIFY(desktop_->ok());
        agent_ = std::make_unique<test::AgentProcess>(root_.path() + "/agent", display_.name());
        agent_->set_host_name(QString::fromStdString(PC));
        port_ = test::free_local_port();
        QVERIFY(port_ > 0);
        start_agent();
        QVERIFY(agent_->log_text().contains("Starting agent listener on 127.0.0.1:" + QByteArray::number(port_)));
    }

    void cleanupTestCase()
    {
        driver_.reset();
        if (console_)
            console_->stop();
        log_.reset();
        console_.reset();
        agent_.reset();
        desktop_.reset();
    }

    void scanFindsTheAgentOnlyWithTheToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("found");
        QTest::newRow("shared-token") << TOKEN << 1;
        QTest::newRow("wrong-token") << "e2e-lab-tokem" << 0;
    }
    void scanFindsTheAgentOnlyWithTheToken()
    {
        QFETCH(QString, token);
        QFETCH(int, found);
        IPRangeScanner scanner(port_, 2.0, 4, token.toStdString(), MONITOR_ID, "E2E Console");
        const auto devices = scanner.scan("127.0.0.1");
        QCOMPARE(int(devices.size()), found);
        if (found) {
            device_ = devices[0];
            QCOMPARE(device_["pc_name"].get<std::string>(), PC);
            QCOMPARE(device_["device_id"].get<std::string>(), std::string("device-e2e-0001"));
            QCOMPARE(device_["ip_address"].get<std::string>(), std::string("127.0.0.1"));
            QCOMPARE(device_["port"].get<int>(), port_);
        }
    }

    void helloCarriesTheCapabilitiesAndStatusIsAnswered()
    {
        QVERIFY(device_.is_object());
        HubOptions hub;
        hub.retry_delays = {std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                            std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                            std::chrono::milliseconds(400)};
        DispatcherOptions dispatcher;
        dispatcher.data_folder = fs::path(root_.path().toStdString()) / "console-data";
        console_ = std::make_unique<TCPClientThread>(TOKEN, MONITOR_ID, "E2E Console", hub, dispatcher);
        log_ = std::make_unique<test::ConsoleLog>(console_->worker());
        driver_ = std::make_unique<test::ConsoleDriver>(worker(), *log_, PC);
        console_->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker().is_running(), WAIT_MS);
        QVERIFY(worker().add_device(device_));
        QTRY_COMPARE_WITH_TIMEOUT(log_->count("identified"), std::size_t(1), WAIT_MS);
        const Json client = log_->of("identified")[0];
        QCOMPARE(client["pc_name"], Json(PC));
        QCOMPARE(client["capabilities"], Json::array({"usb", "browser", "app", "blockscreen", "sha256_file_transfer",
                                                      "streamed_collection", "file_ack", "remote_power"}));
        QVERIFY(!protocol::string_or(client, "version").empty());

        const auto sent = worker().dispatcher().send_get_status(PC);
        QCOMPARE(sent.sent, 1);
        QTRY_VERIFY_WITH_TIMEOUT(log_->reply_to(sent.id).has_value(), WAIT_MS);
        const Json reply = *log_->reply_to(sent.id);
        QCOMPARE(reply["ok"], Json(true));
        QCOMPARE(reply["state"]["pc_name"], Json(PC));
        QCOMPARE(reply["state"]["transport"], Json("tcp"));
        // Started switched off: the workers report nothing until a console switches them on.
        QCOMPARE(reply["state"]["tarnwick"], Json(false));
        QCOMPARE(reply["state"]["blockscreen_visible"], Json(false));
        QVERIFY(!worker().dispatcher().pending_entry(sent.id));
        QCOMPARE(log_->count("error"), std::size_t(0));
    }

    void lockScreenShowsTheLockWindow()
    {
        QVERIFY(driver_);
        test::check_lock_and_unlock(*driver_, *desktop_, "listen_lock_screen");
        if (QTest::currentTestFailed())
            return;
        // Every monitor hears that the lock was applied, with this console's public identity.
        const auto applied = log_->event_data("command_applied");
        QVERIFY(applied);
        QVERIFY(log_->event_count("command_applied") >= 2);
        QCOMPARE((*applied)["source_monitor"]["id"], Json(MONITOR_ID));
        QCOMPARE((*applied)["source_monitor"]["name"], Json("E2E Console"));
        QVERIFY(!(*applied)["source_monitor"].contains("auth_token"));
    }

    void sessionShowsOnTheStatusWindowAndExpires()
    {
        QVERIFY(driver_);
        test::check_session_expiry(*driver_, *desktop_, "listen_status_window_session");
    }

    void attendanceCapturedOnTheFormReachesTheConsole()
    {
        QVERIFY(driver_);
        test::check_attendance_capture(*driver_, *desktop_, *agent_, "listen_attendance_form");
    }

    void collectsAFileByteForByte()
    {
        QVERIFY(driver_);
        test::check_collection(*driver_, worker().dispatcher(), fs::path(root_.path().toStdString()));
    }

    void floodOfSilentConnectionsLeavesGoodMonitorsServed()
    {
        QVERIFY(console_);
        // Connections that never say hello, far more than the agent lets wait.
        std::vector<platform::TcpSocketPtr> flood;
        for (int i = 0; i < 200; ++i)
            flood.push_back(platform::TcpSocket::connect("127.0.0.1", port_, 5000));

        // A monitor that arrives afterwards is admitted and answered.
        auto fresh = testing::Peer::connect(port_);
        Json hello = protocol::hello("flood-console", std::nullopt, {"monitor"}, std::string(TOKEN));
        hello["monitor_id"] = "monitor-e2e0002";
        QVERIFY(fresh->send(hello));
        QVERIFY(fresh->send(protocol::command("get_status", PC, nullptr, std::string("cmd-after-flood"))));
        const auto reply = fresh->next_of_type("reply", WAIT_MS);
        QVERIFY(reply);
        QCOMPARE(protocol::string_or(*reply, "id"), std::string("cmd-after-flood"));
        QCOMPARE(protocol::get_bool(*reply, "ok"), std::optional<bool>(true));

        // The console connected before the flood is still served.
        const auto sent = worker().dispatcher().send_get_status(PC);
        QCOMPARE(sent.sent, 1);
        QTRY_VERIFY_WITH_TIMEOUT(log_->reply_to(sent.id).has_value(), WAIT_MS);
        for (auto& socket : flood)
            socket->close();
    }

    void killedAgentComesBackAfterRestart()
    {
        QVERIFY(console_);
        agent_->kill();
        QTRY_COMPARE_WITH_TIMEOUT(log_->count("disconnected"), std::size_t(1), WAIT_MS);
        start_agent();
        QTRY_COMPARE_WITH_TIMEOUT(log_->count("identified"), std::size_t(2), WAIT_MS);
        QCOMPARE(worker().hub().retry_count(PC), 0);
        const auto sent = worker().dispatcher().send_get_status(PC);
        QCOMPARE(sent.sent, 1);
        QTRY_VERIFY_WITH_TIMEOUT(log_->reply_to(sent.id).has_value(), WAIT_MS);
    }

    void removedAgentIsNotRetried()
    {
        QVERIFY(console_);
        const auto before = log_->count("disconnected");
        worker().remove_device(PC);
        QTRY_COMPARE_WITH_TIMEOUT(log_->count("disconnected"), before + 1, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(worker().hub().registry().all().empty(), WAIT_MS);
        QVERIFY(!worker().hub().endpoint(PC));
        QVERIFY(!worker().hub().retry_pending(PC));
        QCOMPARE(worker().reconnect_offline(), 0);
        QCOMPARE(worker().dispatcher().send_get_status(PC).sent, 0);
        QCOMPARE(log_->count("identified"), std::size_t(2));
    }

    // Under the lock screen, which refuses to close, as a stop on a locked PC finds it.
    void sigtermEndsTheAgentInOrder()
    {
        auto monitor = testing::Peer::connect(port_);
        Json hello = protocol::hello("closing-console", std::nullopt, {"monitor"}, std::string(TOKEN));
        hello["monitor_id"] = "monitor-e2e0003";
        QVERIFY(monitor->send(hello));
        QVERIFY(monitor->send(protocol::command("lock_screen", PC,
                                                Json{{"title", "Closing time"}, {"password_required", false}},
                                                std::string("cmd-lock-before-stop"))));
        const auto reply = monitor->next_of_type("reply", WAIT_MS);
        QVERIFY(reply);
        QCOMPARE(protocol::get_bool(*reply, "ok"), std::optional<bool>(true));
        QTRY_VERIFY_WITH_TIMEOUT(test::lock_window_covers_screen(*desktop_), WAIT_MS);

        test::check_sigterm_ends_in_order(*agent_, nullptr);
        QVERIFY(!agent_->accepts_connections(port_));
        // The monitor's connection ends with the agent.
        while (monitor->next(WAIT_MS)) {
        }
    }
};

QTEST_GUILESS_MAIN(TestListenMode)
#include "tst_listen_mode.moc"
