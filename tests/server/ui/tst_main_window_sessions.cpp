#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <set>

#include "server/app/attendance_intake.h"
#include "server/app/session_authority.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/attendance_prompt_dialog.h"
#include "server/ui/main_window.h"
#include "server/ui/session_wizard_dialog.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/session_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::FakeCommandSink;
using tarnwick::test::MainWindowFixture;
using tarnwick::test::SentCommand;

using tarnwick::test::log_lines;

namespace {

bool log_has(const MainWindow& window, const QString& prefix)
{
    const QStringList lines = log_lines(window);
    return std::any_of(lines.begin(), lines.end(), [&prefix](const QString& l) { return l.startsWith(prefix); });
}

std::vector<SentCommand> sent_named(const FakeCommandSink& sink, const std::string& command)
{
    std::vector<SentCommand> out;
    for (const SentCommand& c : sink.sent)
        if (c.command == command)
            out.push_back(c);
    return out;
}

// Three lab PCs known to the window, shown on the labs page; `selected` are selected there.
void add_lab_pcs(MainWindow& w, const QStringList& selected)
{
    for (const char* pc : {"LAB1-PC01", "LAB1-PC02", "LAB1-PC03"}) {
        w.upsert_device(pc, Json{{"pc_name", pc}, {"lab", "LAB1"}});
        auto* item = new QListWidgetItem(QString::fromLatin1(pc) + QStringLiteral("\nonline"), w.tab_map->device_list);
        item->setData(Qt::UserRole, QString::fromLatin1(pc));
        item->setSelected(selected.contains(QString::fromLatin1(pc)));
    }
}

void start_transport(MainWindow& w)
{
    w.toggle_conn();
    QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
}

} // namespace

class TestMainWindowSessions : public QObject {
    Q_OBJECT

private slots:
    void oneWizardAndOneSessionForASelectionOfSeveralPcs()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        add_lab_pcs(w, {QStringLiteral("LAB1-PC01"), QStringLiteral("LAB1-PC03")});
        start_transport(w);
        FakeCommandSink sink;
        w.session_command_sink = &sink;
        int wizards = 0;
        QStringList chosen;
        w.session_wizard_runner = [&](SessionWizardDialog& dialog) {
            ++wizards;
            chosen = dialog.selected_devices();
            dialog.name_input->setText(QStringLiteral("Networks"));
            return true;
        };

        emit w.tab_map->start_session_requested();

        QCOMPARE(wizards, 1);
        chosen.sort();
        QCOMPARE(chosen, (QStringList{QStringLiteral("LAB1-PC01"), QStringLiteral("LAB1-PC03")}));
        const auto starts = sent_named(sink, "start_session");
        QCOMPARE(starts.size(), std::size_t(2));
        QCOMPARE(starts[0].target, Json("LAB1-PC01"));
        QCOMPARE(starts[1].target, Json("LAB1-PC03"));
        QCOMPARE(starts[0].params["session_id"], starts[1].params["session_id"]);
        QVERIFY(starts[0].track);
        QCOMPARE(starts[0].operation_title, std::string("Starting session"));
        // The wizard's policy becomes the session's sections, never persisted on the PCs.
        QCOMPARE(starts[0].params["configs"]["browser"]["persist"], Json(false));
        QCOMPARE(starts[0].params["configs"]["app"]["persist"], Json(false));
        QCOMPARE(starts[0].params["configs"]["tarnwick"]["persist"], Json(false));
        QCOMPARE(w.active_sessions["targets"], (Json{"LAB1-PC01", "LAB1-PC03"}));
        QVERIFY(log_has(w, QStringLiteral("SESSION START [LAB1-PC01, LAB1-PC03] Networks (60 min)")));

        // Ending one PC of the scope keeps the session for the other.
        w.tab_map->device_list->item(2)->setSelected(false);
        emit w.tab_map->end_session_requested();
        QCOMPARE(sent_named(sink, "end_session").size(), std::size_t(1));
        QCOMPARE(w.current_session_targets(), std::vector<std::string>{"LAB1-PC03"});
    }

    void aFreshTransportReceivesTheSessionsSubmissionsInItsFolder()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        add_lab_pcs(w, {QStringLiteral("LAB1-PC01")});
        start_transport(w);
        FakeCommandSink sink;
        w.session_command_sink = &sink;
        const QString folder = fixture.path("submissions");
        w.session_wizard_runner = [&](SessionWizardDialog& dialog) {
            dialog.name_input->setText(QStringLiteral("Networks"));
            dialog.submission_dir_input->setText(folder);
            return true;
        };
        w.start_session_for_device_scope();
        QVERIFY(w.current_session());
        auto receiver_folder = [&w] {
            return QString::fromStdU16String(
                w.tcp_server()->worker()->dispatcher().file_receiver().session_submission_dir().u16string());
        };
        QCOMPARE(receiver_folder(), folder);

        // Changed settings and a reconnect each bring a fresh worker with a receiver of its own.
        const TCPClientThread* before = w.tcp_server();
        w.apply_tcp_settings(w.tab_conn->settings_dict(), true);
        QVERIFY(w.tcp_server() != before);
        QCOMPARE(receiver_folder(), folder);
        w.toggle_conn();
        QVERIFY(!w.transport_running());
        w.toggle_conn();
        QCOMPARE(receiver_folder(), folder);
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
    }

    void nothingIsStoredWhenNoAgentTakesTheStart()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        add_lab_pcs(w, {QStringLiteral("LAB1-PC02")});

        // Stopped transport: refused before the wizard.
        int wizards = 0;
        w.session_wizard_runner = [&](SessionWizardDialog&) { return ++wizards, true; };
        emit w.tab_home->start_session_requested();
        QCOMPARE(wizards, 0);
        QCOMPARE(fixture.prompter.shown.back().text, std::string("Start the TCP server first."));

        // A started transport with no agents writes nothing.
        start_transport(w);
        emit w.tab_session->start_session_requested();
        QCOMPARE(wizards, 1);
        QVERIFY(!w.current_session());
        QVERIFY(w.active_sessions.empty());
        QVERIFY(!log_has(w, QStringLiteral("SESSION START")));
    }

    void bannerTitleAndExpiryWhileASessionRuns()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.setWindowState(Qt::WindowNoState);
        QVERIFY(test::show_at(&w, 1280, 800));
        add_lab_pcs(w, {QStringLiteral("LAB1-PC01"), QStringLiteral("LAB1-PC02")});
        start_transport(w);
        FakeCommandSink sink;
        w.session_command_sink = &sink;
        w.session_wizard_runner = [](SessionWizardDialog& dialog) {
            dialog.name_input->setText(QStringLiteral("Networks"));
            dialog.duration_input->setValue(30);
            return true;
        };
        const QString base = w.base_window_title;
        QVERIFY(!w.session_banner->isVisibleTo(&w));
        QCOMPARE(w.windowTitle(), base);

        w.start_session_for_device_scope();
        w.on_session_tick();
        QVERIFY(w.session_banner->isVisibleTo(&w));
        QCOMPARE(w.session_banner_detail_lbl->text(), QStringLiteral("30:00 remaining - Networks | 2 PCs"));
        QCOMPARE(w.windowTitle(), QStringLiteral("[SESSION] ") + base);
        QCOMPARE(w.tabs->styleSheet(), kSessionPageStyle);
        QCOMPARE(w.tab_session->timer_lbl->text(), QStringLiteral("30:00"));
        w.show_page(MainWindow::SESSION);
        w.hide_operation();
        QVERIFY(!test::save_screenshot(&w, QStringLiteral("main_window_session_banner")).isEmpty());
        w.show_page(MainWindow::HOME);
        QVERIFY(!test::save_screenshot(&w, QStringLiteral("main_window_session_dashboard")).isEmpty());

        fixture.clock->advance(61);
        w.on_session_tick();
        QCOMPARE(w.session_banner_detail_lbl->text(), QStringLiteral("28:59 remaining - Networks | 2 PCs"));

        // Expiry ends the session on every PC, untracked, and the banner goes.
        sink.sent.clear();
        fixture.clock->advance(30 * 60);
        w.on_session_tick();
        const auto ends = sent_named(sink, "end_session");
        QCOMPARE(ends.size(), std::size_t(2));
        QVERIFY(!ends[0].track);
        QVERIFY(log_has(w, QStringLiteral("SESSION EXPIRED [Networks]")));
        QVERIFY(!w.session_banner->isVisibleTo(&w));
        QCOMPARE(w.windowTitle(), base);
        QVERIFY(w.tabs->styleSheet().isEmpty());
        QVERIFY(w.active_sessions.empty());
    }

    void theTimeUpdateAsksForMinutesAndSendsTheNewEnd()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        add_lab_pcs(w, {QStringLiteral("LAB1-PC01")});
        start_transport(w);
        FakeCommandSink sink;
        w.session_command_sink = &sink;
        w.session_wizard_runner = [](SessionWizardDialog& dialog) {
            dialog.duration_input->setValue(60);
            return true;
        };
        w.start_session_for_device_scope();
        fixture.clock->advance(50 * 60);
        sink.sent.clear();

        int suggested = 0;
        QTimer::singleShot(0, &w, [&suggested] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* input = qobject_cast<QInputDialog*>(top); input && input->isVisible()) {
                    suggested = input->intValue();
                    input->setIntValue(10);
                    input->accept();
                }
            }
        });
        emit w.tab_session->update_time_requested();

        QCOMPARE(suggested, 10);
        QCOMPARE(sink.sent.size(), std::size_t(1));
        QCOMPARE(sink.sent[0].command, std::string("update_session"));
        QCOMPARE(sink.sent[0].operation_title, std::string("Updating session time"));
        QCOMPARE(sink.sent[0].params["duration_seconds"], Json(3600));
        QCOMPARE(w.current_session().value_or(Json::object())["duration_seconds"], Json(3600));
        QVERIFY(log_has(w, QStringLiteral("SESSION TIME [LAB1-PC01] 10 min remaining")));
    }

    void theSessionIsRestoredAfterARebuildWithoutItsLockPassword()
    {
        MainWindowFixture fixture;
        std::string session_id;
        {
            MainWindow& w = fixture.build();
            add_lab_pcs(w, {QStringLiteral("LAB1-PC01"), QStringLiteral("LAB1-PC02")});
            start_transport(w);
            FakeCommandSink sink;
            w.session_command_sink = &sink;
            w.session_wizard_runner = [](SessionWizardDialog& dialog) {
                dialog.name_input->setText(QStringLiteral("Exam"));
                dialog.start_locked_check->setChecked(true);
                dialog.password_required_check->setChecked(true);
                dialog.password_input->setText(QStringLiteral("desk-7781"));
                return true;
            };
            w.start_session_for_device_scope();
            const auto starts = sent_named(sink, "start_session");
            QCOMPARE(starts.size(), std::size_t(2));
            session_id = starts[0].params["session_id"].get<std::string>();
            // The agents get the password; the session lock goes out untracked.
            QCOMPARE(starts[0].params["lockscreen"]["password"], Json("desk-7781"));
            const auto locks = sent_named(sink, "lock_screen");
            QCOMPARE(locks.size(), std::size_t(2));
            QCOMPARE(locks[0].params["lock_source"], Json("session"));

            sink.sent.clear();
            w.handle_session_restore_request({{"pc_name", "LAB1-PC02"}}, "{}");
            QCOMPARE(sink.sent.size(), std::size_t(1));
            const Json before = sink.sent[0].params;
            QCOMPARE(before["active"], Json(true));
            QVERIFY(!before["lockscreen"].contains("password"));
            w.session_command_sink = nullptr;
            QVERIFY(w.close());
        }
        {
            MonitorStore store(fixture.path(QStringLiteral("monitor.db")), true,
                               CredentialProtector(fixture.secret_store));
            const Json stored = store.load_sessions();
            QCOMPARE(stored["session"]["session_id"], Json(session_id));
            QVERIFY(!stored["session"]["lockscreen"].contains("password"));
            QCOMPARE(stored["targets"], (Json{"LAB1-PC01", "LAB1-PC02"}));
        }

        fixture.clock->advance(120);
        MainWindow& again = fixture.build();
        QCOMPARE(again.current_session().value_or(Json::object())["session_id"], Json(session_id));
        QCOMPARE(again.current_session_targets(), (std::vector<std::string>{"LAB1-PC01", "LAB1-PC02"}));
        QVERIFY(again.session_banner->isVisibleTo(&again));
        QCOMPARE(again.session_banner_detail_lbl->text(), QStringLiteral("58:00 remaining - Exam | 2 PCs"));

        FakeCommandSink sink;
        again.session_command_sink = &sink;
        again.handle_session_restore_request({{"pc_name", "LAB1-PC01"}}, "{}");
        again.handle_session_restore_request({{"pc_name", "LAB1-PC03"}}, "{}");
        QCOMPARE(sink.sent.size(), std::size_t(2));
        QCOMPARE(sink.sent[0].command, std::string("session_restore_reply"));
        QCOMPARE(sink.sent[0].params["remaining_seconds"], Json(3480));
        QVERIFY(!sink.sent[0].params["lockscreen"].contains("password"));
        QCOMPARE(
            sink.sent[1].params,
            (Json{{"pc_name", "LAB1-PC03"}, {"monitor_now", sink.sent[1].params["monitor_now"]}, {"active", false}}));
        QVERIFY(log_has(again, QStringLiteral("SESSION RESTORE [LAB1-PC01] Exam (3480s left)")));

        // An agent's own end, as the transport hands it, takes that PC out of the session.
        again.handle_session_event(
            "tarnwick/events/session_ended", "{}",
            {{"pc_name", "LAB1-PC01"}, {"session", {{"session_name", "Exam"}, {"active", false}}}});
        QCOMPARE(again.current_session_targets(), std::vector<std::string>{"LAB1-PC02"});
        QCOMPARE(again.devices().at("LAB1-PC01")["state"]["session"]["active"], Json(false));
        QVERIFY(log_has(again, QStringLiteral("SESSION ENDED [LAB1-PC01] Exam")));
    }

    void aDuplicateAttendanceIsWrittenToTheSheetOnce()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        add_lab_pcs(w, {QStringLiteral("LAB1-PC02")});
        start_transport(w);
        FakeCommandSink sink;
        w.session_command_sink = &sink;
        const QString sheet = fixture.path(QStringLiteral("sheets/week3.txt"));
        QString offered_name;
        w.attendance_dialog_runner = [&](AttendancePromptDialog& dialog) {
            offered_name = dialog.session_name_input->text();
            dialog.topic_input->setText(QStringLiteral("Routing"));
            dialog.save_path_input->setText(sheet);
            return true;
        };

        // The button is enabled by the selection details; the wiring is what is tested here.
        emit w.tab_ctrl->attendance_btn->clicked();
        QCOMPARE(offered_name, QStringLiteral("Lab Session"));
        const auto prompts = sent_named(sink, "show_attendance");
        QCOMPARE(prompts.size(), std::size_t(1));
        QCOMPARE(prompts[0].target, Json("LAB1-PC02"));
        const std::string prompt_id = prompts[0].params["attendance_prompt_id"].get<std::string>();
        QCOMPARE(w.attendance_prompts.size(), std::size_t(1));
        const QString csv = fixture.path(QStringLiteral("sheets/week3.csv"));
        QCOMPARE(QString::fromStdString(w.attendance_prompts.at(prompt_id)["save_path"].get<std::string>()), csv);

        const Json event = {{"pc_name", "LAB1-PC02"},
                            {"data",
                             {{"attendance_prompt_id", prompt_id},
                              {"surname", "=Okafor"},
                              {"initials", "T"},
                              {"stunumber", "20231187"},
                              {"timestamp", "2023-11-14 22:15:00"}}}};
        QVERIFY(w.save_attendance_event(event, event.dump()));
        QVERIFY(!w.save_attendance_event(event, event.dump()));
        QVERIFY(log_has(w, QStringLiteral("ATTENDANCE duplicate ignored [LAB1-PC02]")));

        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QCOMPARE(text.count(QStringLiteral("20231187")), 1);
        QVERIFY(text.contains(QStringLiteral("'=Okafor")));
        QVERIFY(text.contains(QStringLiteral("Routing")));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestMainWindowSessions)
#include "tst_main_window_sessions.moc"
