// The windows driven by a real controller through queued connections, as the agent wires them.

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "agent/core/local_agent_controller.h"
#include "agent/ui/block_screen.h"
#include "agent/ui/status_window.h"
#include "protocol/json_access.h"
#include "tests/agent/core/fakes/fake_transport.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

struct Desk {
    testing::FakeTransport transport;
    std::unique_ptr<UBLOCKSCREEN> lock;
    std::unique_ptr<USTATUSWINDOW> status;
    std::unique_ptr<LocalAgentController> controller;

    explicit Desk(const std::string& configured_password)
    {
        UiAssetBundle assets;
        assets.blockscreen = Json{{"lock_screen_password", configured_password}};
        lock = std::make_unique<UBLOCKSCREEN>(assets);
        status = std::make_unique<USTATUSWINDOW>(assets, Json{{"version", "4.0.1"}}, nullptr, "LAB-PC07");
        ControllerCollaborators with;
        with.transport = &transport;
        with.blockscreen = lock.get();
        with.presence = [] { return Json{{"idle_seconds", nullptr}, {"likely_present", false}}; };
        with.foreground_window = [] { return tarnwick::platform::ForegroundWindow{}; };
        controller = std::make_unique<LocalAgentController>("LAB-PC07", with);

        auto* c = controller.get();
        QObject::connect(c, &LocalAgentController::lock_requested, lock.get(), &UBLOCKSCREEN::show_lock_screen,
                         Qt::QueuedConnection);
        QObject::connect(c, &LocalAgentController::unlock_requested, lock.get(), &UBLOCKSCREEN::hide,
                         Qt::QueuedConnection);
        QObject::connect(c, &LocalAgentController::show_status_requested, status.get(), &QWidget::show,
                         Qt::QueuedConnection);
        QObject::connect(c, &LocalAgentController::hide_status_requested, status.get(), &QWidget::hide,
                         Qt::QueuedConnection);
        QObject::connect(c, &LocalAgentController::tcp_state_requested, status.get(),
                         &USTATUSWINDOW::set_connection_state_int, Qt::QueuedConnection);
        QObject::connect(c, &LocalAgentController::status_content_requested, status.get(), &USTATUSWINDOW::set_content,
                         Qt::QueuedConnection);
        QObject::connect(c, &LocalAgentController::session_status_requested, status.get(), &USTATUSWINDOW::set_session,
                         Qt::QueuedConnection);
        QObject::connect(lock.get(), &UBLOCKSCREEN::unlock_completed, c, &LocalAgentController::blockscreen_unlocked);
    }

    // Runs a command on a thread of its own, as a transport would.
    template <class Body> void on_command_thread(Body body)
    {
        std::thread command(body);
        command.join();
    }

    std::vector<Json> events(const std::string& name) const
    {
        std::vector<Json> out;
        for (const Json& m : transport.of_type("event"))
            if (tarnwick::protocol::string_or(m, "event") == name)
                out.push_back(m);
        return out;
    }
};

} // namespace

class WindowsWithControllerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    void usbLockTakesTheConfiguredPasswordAndReportsTheUnlock()
    {
        Desk desk("cfg");
        desk.on_command_thread([&] {
            desk.controller->lock_screen(Json{{"lock_source", "manual"},
                                              {"title", "Quiz"},
                                              {"password_required", true},
                                              {"password", "manualpw"},
                                              {"countdown", 0}});
        });
        QTRY_VERIFY_WITH_TIMEOUT(desk.lock->isVisible(), 5000);
        QCOMPARE(desk.lock->title_label()->text(), QString("Quiz"));

        desk.controller->usb_inserted(Json{{"source", "event"}, {"drive", "E:\\"}});
        QTRY_COMPARE_WITH_TIMEOUT(desk.lock->current_lock_source(), std::string("usb"), 5000);
        QCOMPARE(desk.lock->reason_label()->text(), QString("Remove E:\\ to unlock this PC."));
        QVERIFY(desk.lock->password_input()->isVisible());
        // The manual lock's password does not open the USB lock; the configured one does.
        QTest::keyClicks(desk.lock->password_input(), "manualpw");
        QVERIFY(desk.events("blockscreen_unlocked").empty());
        desk.lock->password_input()->clear();
        QTest::keyClicks(desk.lock->password_input(), "cfg");
        QCOMPARE(desk.events("blockscreen_unlocked").size(), std::size_t(1));
        const Json data = desk.events("blockscreen_unlocked").front()["data"];
        QCOMPARE(tarnwick::protocol::string_or(data, "lock_source"), std::string("usb"));
        QCOMPARE(tarnwick::protocol::string_or(data, "method"), std::string("password"));

        // The manual lock comes back, with its own password.
        QTRY_COMPARE_WITH_TIMEOUT(desk.lock->current_lock_source(), std::string("manual"), 5000);
        QVERIFY(desk.lock->isVisible());
        desk.on_command_thread([&] { desk.controller->unlock_screen(Json::object()); });
        QTRY_VERIFY_WITH_TIMEOUT(!desk.lock->isVisible(), 5000);
    }

    void statusContentAndSessionReachTheStatusWindow()
    {
        Desk desk("");
        desk.on_command_thread([&] {
            desk.controller->show_status_content(Json{{"mode", "message"}, {"title", "Lab Notice"}, {"level", "info"}});
        });
        QTRY_VERIFY_WITH_TIMEOUT(desk.status->isVisible(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(desk.status->mode(), QString("message"), 5000);
        QCOMPARE(desk.status->title_label()->text(), QString("Lab Notice"));
        emit desk.controller->tcp_state_requested(1);
        QTRY_VERIFY_WITH_TIMEOUT(desk.status->light(3)->styleSheet().contains("#067647"), 5000);
        emit desk.controller->session_status_requested(
            Json{{"session_name", "Networks Lab"}, {"duration_seconds", 60}});
        QTRY_COMPARE_WITH_TIMEOUT(desk.status->mode(), QString("session"), 5000);
        QCOMPARE(desk.status->body_label()->text(), QString("01:00"));
        emit desk.controller->hide_status_requested();
        QTRY_VERIFY_WITH_TIMEOUT(!desk.status->isVisible(), 5000);
    }
};

QTEST_MAIN(WindowsWithControllerTest)
#include "tst_windows_with_controller.moc"
