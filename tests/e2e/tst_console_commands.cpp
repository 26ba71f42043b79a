// The console window end to end: two real agents listening on 127.0.0.1, each on a display of
// its own, found through the window's discovery wizard, shown on the device map, polled, locked
// and unlocked through the window's own actions, and one of them killed.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

#include "protocol/clock.h"
#include "protocol/json_access.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/block_screen_dialog.h"
#include "server/ui/console_theme.h"
#include "server/ui/discovery_dialog.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "tests/e2e/agent_scenario.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

using tarnwick::test::log_lines;

namespace {

constexpr int WAIT_MS = test::E2E_WAIT_MS;
const char TOKEN[] = "e2e-console-token";
const char MONITOR_ID[] = "monitor-e2e0027";
const char MONITOR_NAME[] = "E2E Lab Console";
const std::array<const char*, 2> PCS = {"LAB-PC-01", "LAB-PC-02"};
// Green for an online PC, red for an offline one, as the map draws them in the light look.
const QString ONLINE_COLOUR = monitor::readable_text_colour(QColor("#018786"), monitor::ThemeLook::light).name();
const QString OFFLINE_COLOUR = monitor::readable_text_colour(QColor("#b00020"), monitor::ThemeLook::light).name();

// Answers the next modal dialog of type T once it is up: `answer` fills it in and closes it.
template <typename T> void answer_modal(QObject* context, std::function<void(T&)> answer, int attempts = 200)
{
    QTimer::singleShot(10, context, [context, answer = std::move(answer), attempts]() mutable {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            answer(*dialog);
            return;
        }
        if (attempts > 0)
            answer_modal<T>(context, std::move(answer), attempts - 1);
    });
}

// The map's item of a PC, or null.
QListWidgetItem* map_item(const MainWindow& w, const QString& pc)
{
    for (int row = 0; row < w.tab_map->device_list->count(); ++row) {
        QListWidgetItem* item = w.tab_map->device_list->item(row);
        if (item->data(Qt::UserRole).toString() == pc)
            return item;
    }
    return nullptr;
}

QString item_colour(const MainWindow& w, const QString& pc)
{
    const QListWidgetItem* item = map_item(w, pc);
    return item ? item->foreground().color().name() : QString();
}

bool record_online(const MainWindow& w, const std::string& pc)
{
    const auto it = w.devices().find(pc);
    return it != w.devices().end() && it->second.value("online", false);
}

Json record_state(const MainWindow& w, const std::string& pc)
{
    const auto it = w.devices().find(pc);
    return it == w.devices().end() ? Json::object() : protocol::object_or_empty(it->second, "state");
}

} // namespace

class TestConsoleCommands : public QObject {
    Q_OBJECT
private:
    struct Pc {
        std::string name;
        int port = 0;
        std::unique_ptr<test::PrivateDisplay> display;
        std::unique_ptr<test::Desktop> desktop;
        std::unique_ptr<test::AgentProcess> agent;
    };

    QTemporaryDir root_;
    std::array<Pc, 2> pcs_;
    std::unique_ptr<test::MainWindowFixture> fixture_;
    MainWindow* w_ = nullptr;

    // Every agent's log, for the failure message of a step that waited in vain.
    QByteArray agent_logs() const
    {
        QByteArray text;
        for (const Pc& pc : pcs_)
            if (pc.agent)
                text += "--- " + QByteArray::fromStdString(pc.name) + " agent.log\n" + pc.agent->log_text();
        text += "--- console log\n" + log_lines(*w_).join('\n').toUtf8();
        return text;
    }

    QString status_text() const
    {
        return w_->operation_title_lbl->text() + " / " + w_->operation_detail_lbl->text() + " / " +
               w_->operation_banner->property("level").toString();
    }

    void save_console(const QString& name) { QVERIFY(!test::save_screenshot(w_, name).isEmpty()); }

    // Find PCs: the wizard searches 127.0.0.1 on the PC's port and Finish hands its PC to the window.
    void find_pc(const Pc& pc)
    {
        bool found = false;
        w_->discovery_runner = [&](DiscoveryDialog& dialog) {
            dialog.warn = [](const QString& title, const QString& text) { QFAIL(qPrintable(title + ": " + text)); };
            dialog.lab_page->lab_input->setText(QStringLiteral("LAB"));
            dialog.lab_page->range_input->setText(QStringLiteral("127.0.0.1"));
            dialog.lab_page->port_input->setValue(pc.port);
            dialog.lab_page->timeout_input->setValue(3000);
            dialog.restart();
            dialog.next();
            QCOMPARE(dialog.currentId(), int(DiscoveryDialog::ScanPageId));
            QTRY_VERIFY_WITH_TIMEOUT(dialog.scan_page->scan_complete, WAIT_MS);
            QCOMPARE(dialog.scan_page->table->rowCount(), 1);
            QCOMPARE(dialog.scan_page->table->item(0, 0)->text(), QString::fromStdString(pc.name));
            dialog.next();
            QCOMPARE(dialog.currentId(), int(DiscoveryDialog::ReviewPageId));
            dialog.accept();
            found = true;
        };
        w_->find_pcs_action->trigger();
        w_->discovery_runner = nullptr;
        QVERIFY(found);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        for (std::size_t i = 0; i < pcs_.size(); ++i) {
            Pc& pc = pcs_[i];
            pc.name = PCS[i];
            pc.display = std::make_unique<test::PrivateDisplay>();
            QVERIFY2(pc.display->start(), "Xvfb did not start");
            pc.desktop = std::make_unique<test::Desktop>(pc.display->name());
            QVERIFY(pc.desktop->ok());
            pc.agent = std::make_unique<test::AgentProcess>(root_.path() + "/agent-" + QString::number(i + 1),
                                                            pc.display->name());
            pc.agent->set_host_name(QString::fromStdString(pc.name));
            pc.port = test::free_local_port();
            QVERIFY(pc.port > 0);
            const Json settings{{"connection_mode", "listen"}, {"listen_host", "127.0.0.1"},
                                {"server_port", pc.port},      {"device_id", "device-e2e-000" + std::to_string(i + 1)},
                                {"auth_token", TOKEN},         {"monitors", Json::array()}};
            QVERIFY(pc.agent->start(settings, TOKEN));
        }
        for (const Pc& pc : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(pc.agent->accepts_connections(pc.port), pc.agent->log_text().constData(),
                                      3 * WAIT_MS);

        fixture_ = std::make_unique<test::MainWindowFixture>();
        // Real time: the window's records and operations live by the wall clock here.
        fixture_->adjust = [](MainWindowOptions& o) { o.clock = protocol::system_clock(); };
        // The identity this console gives itself, as a lab's install does.
        test::ScopedEnv id("TARNWICK_MONITOR_ID", MONITOR_ID);
        test::ScopedEnv name("TARNWICK_MONITOR_NAME", MONITOR_NAME);
        w_ = &fixture_->build();
        // Maximized on the offscreen screen it would be narrower than a lab's console.
        w_->setWindowState(Qt::WindowNoState);
        QVERIFY(test::show_at(w_, 1280, 800));
    }

    void cleanupTestCase()
    {
        fixture_.reset();
        for (Pc& pc : pcs_) {
            pc.agent.reset();
            pc.desktop.reset();
            pc.display.reset();
        }
    }

    void bothAgentsAreFoundAndShownOnline()
    {
        // The user types the lab's token on the connection page and presses CONNECT.
        w_->show_page(MainWindow::CONNECTION);
        w_->tab_conn->auth_token_input->setText(QString::fromLatin1(TOKEN));
        QTest::mouseClick(w_->tab_conn->btn_connect, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w_->sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);
        QCOMPARE(w_->tab_conn->btn_connect->text(), QStringLiteral("DISCONNECT"));
        QCOMPARE(protocol::string_or(w_->tcp_settings, "auth_token"), std::string(TOKEN));
        QCOMPARE(protocol::string_or(w_->tcp_settings, "monitor_id"), std::string(MONITOR_ID));

        for (const Pc& pc : pcs_) {
            find_pc(pc);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(w_->tabs->currentIndex(), int(MainWindow::LABS));
        QCOMPARE(w_->discovered_devices.size(), std::size_t(2));

        for (const Pc& pc : pcs_) {
            const QString name = QString::fromStdString(pc.name);
            QTRY_VERIFY2_WITH_TIMEOUT(w_->agent_identified(pc.name), agent_logs().constData(), WAIT_MS);
            QTRY_VERIFY2_WITH_TIMEOUT(record_online(*w_, pc.name), agent_logs().constData(), WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(item_colour(*w_, name), ONLINE_COLOUR, WAIT_MS);
            QVERIFY2(log_lines(*w_).contains("TCP CONNECT [" + name + "] 127.0.0.1:" + QString::number(pc.port)),
                     agent_logs().constData());
            // The agent's own state document came back on the connection it was asked on.
            QTRY_COMPARE_WITH_TIMEOUT(protocol::string_or(record_state(*w_, pc.name), "transport"), std::string("tcp"),
                                      WAIT_MS);
            QCOMPARE(protocol::string_or(record_state(*w_, pc.name), "lab"), std::string("LAB"));
            QVERIFY(!protocol::string_or(record_state(*w_, pc.name), "version").empty());
        }
        // No connection was dropped on the way.
        for (const QString& line : log_lines(*w_))
            QVERIFY2(!line.startsWith(QStringLiteral("TCP DISCONNECT")), qPrintable(line));
        QCOMPARE(w_->tab_map->device_list->count(), 2);
        QCOMPARE(w_->dashboard_counts().online, 2LL);
        QCOMPARE(w_->dashboard_counts().offline, 0LL);
        QCOMPARE(w_->tab_map->selected_lab(), QString());
        save_console(QStringLiteral("console_map_two_online"));
    }

    void statusPollIsAnsweredByBoth()
    {
        // The Refresh action asks every PC and counts both answers.
        const qsizetype before = log_lines(*w_).size();
        w_->refresh_action->trigger();
        QCOMPARE(w_->operation_title_lbl->text(), QStringLiteral("Finding agents"));
        QCOMPARE(w_->operation_detail_lbl->text(), QStringLiteral("Target: ALL | 0/2 acknowledged"));
        QTRY_COMPARE_WITH_TIMEOUT(w_->operation_title_lbl->text(), QStringLiteral("get_status complete"), WAIT_MS);
        QCOMPARE(w_->operation_detail_lbl->text(), QStringLiteral("2/2 acknowledged"));
        QCOMPARE(w_->operation_banner->property("level").toString(), QStringLiteral("success"));

        // The control page's refresh on both PCs selected on the map: each PC's own answer, from
        // this console's command.
        QTest::mouseClick(w_->tab_map->select_all_btn, Qt::LeftButton);
        QCOMPARE(w_->selected_device_names(), std::vector<std::string>({PCS[0], PCS[1]}));
        w_->show_page(MainWindow::CONTROL);
        QTest::mouseClick(w_->tab_ctrl->refresh_selected_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log_lines(*w_).contains(QStringLiteral("SENT [LAB-PC-01, LAB-PC-02] get_status")),
                                 WAIT_MS);
        for (const Pc& pc : pcs_) {
            const QString line = QStringLiteral("COMMAND OK [%1] get_status from %2: Command applied")
                                     .arg(QString::fromStdString(pc.name), QString::fromLatin1(MONITOR_NAME));
            QTRY_VERIFY2_WITH_TIMEOUT(log_lines(*w_).mid(before).count(line) >= 2, agent_logs().constData(), WAIT_MS);
            const Json last = protocol::object_or_empty(record_state(*w_, pc.name), "last_command");
            QCOMPARE(protocol::string_or(last, "command"), std::string("get_status"));
            QCOMPARE(last.value("ok", false), true);
            QCOMPARE(protocol::string_or(protocol::object_or_empty(last, "source_monitor"), "id"),
                     std::string(MONITOR_ID));
            QCOMPARE(record_state(*w_, pc.name).value("blockscreen_visible", true), false);
        }
        // One operation per PC, each complete with its own answer.
        QTRY_VERIFY2_WITH_TIMEOUT(w_->operation_tracker().operations().empty(), qPrintable(status_text()), WAIT_MS);
        QCOMPARE(w_->operation_title_lbl->text(), QStringLiteral("get_status complete"));
        QCOMPARE(w_->operation_detail_lbl->text(), QStringLiteral("1/1 acknowledged"));
        for (const QString& line : log_lines(*w_).mid(before))
            QVERIFY2(!line.startsWith(QStringLiteral("REPLY FAILED")), qPrintable(line));
    }

    void lockReachesBothDisplaysAndUnlockTakesItAway()
    {
        QCOMPARE(w_->selected_device_names(), std::vector<std::string>({PCS[0], PCS[1]}));
        QString dialog_title;
        answer_modal<BlockScreenDialog>(w_, [&](BlockScreenDialog& dialog) {
            dialog_title = dialog.windowTitle();
            dialog.title_input->setText(QStringLiteral("Exam in progress"));
            dialog.message_input->setPlainText(QStringLiteral("Eyes on your own screen."));
            dialog.accept();
        });
        w_->lock_action->trigger();
        QCOMPARE(dialog_title, QStringLiteral("Block Screen - 2 selected devices"));
        QVERIFY(log_lines(*w_).contains(QStringLiteral("SENT [LAB-PC-01, LAB-PC-02] lock_screen")));

        // One operation per PC; the banner follows the last of them.
        QTRY_VERIFY2_WITH_TIMEOUT(w_->operation_tracker().operations().empty(), qPrintable(status_text()), WAIT_MS);
        QCOMPARE(w_->operation_title_lbl->text(), QStringLiteral("lock_screen complete"));
        QCOMPARE(w_->operation_detail_lbl->text(), QStringLiteral("1/1 acknowledged"));
        QCOMPARE(w_->operation_banner->property("level").toString(), QStringLiteral("success"));
        QVERIFY(w_->operation_banner->isVisible());
        save_console(QStringLiteral("console_banner_after_lock"));

        for (Pc& pc : pcs_) {
            QTRY_VERIFY2_WITH_TIMEOUT(test::lock_window_covers_screen(*pc.desktop), agent_logs().constData(), WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(test::painted(*pc.desktop, QRect(0, 0, 1280, 800)), WAIT_MS);
            test::save_screen(*pc.desktop, QString::fromStdString("console_lock_" + pc.name));
            QTRY_VERIFY_WITH_TIMEOUT(record_state(*w_, pc.name).value("blockscreen_visible", false), WAIT_MS);
            const Json last = protocol::object_or_empty(record_state(*w_, pc.name), "last_command");
            QCOMPARE(protocol::string_or(last, "command"), std::string("lock_screen"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(w_->dashboard_counts().locked, 2LL, WAIT_MS);

        w_->unlock_action->trigger();
        QVERIFY(log_lines(*w_).contains(QStringLiteral("SENT [LAB-PC-01, LAB-PC-02] unlock_screen")));
        QTRY_VERIFY2_WITH_TIMEOUT(w_->operation_title_lbl->text() == QStringLiteral("unlock_screen complete"),
                                  qPrintable(status_text() + "\n" + log_lines(*w_).join('\n')), WAIT_MS);
        for (Pc& pc : pcs_) {
            QTRY_VERIFY2_WITH_TIMEOUT(!pc.desktop->find_window(QStringLiteral("Blocked Screen")),
                                      agent_logs().constData(), WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(!record_state(*w_, pc.name).value("blockscreen_visible", true), WAIT_MS);
        }
        QCOMPARE(w_->dashboard_counts().locked, 0LL);
    }

    void killedAgentIsShownOffline()
    {
        Pc& gone = pcs_[1];
        gone.agent->kill();
        QTRY_VERIFY2_WITH_TIMEOUT(!record_online(*w_, gone.name), agent_logs().constData(), WAIT_MS);
        QVERIFY(log_lines(*w_).contains(QStringLiteral("TCP DISCONNECT [LAB-PC-02]")));
        QTRY_COMPARE_WITH_TIMEOUT(item_colour(*w_, QStringLiteral("LAB-PC-02")), OFFLINE_COLOUR, WAIT_MS);
        QVERIFY(record_online(*w_, pcs_[0].name));
        QCOMPARE(item_colour(*w_, QStringLiteral("LAB-PC-01")), ONLINE_COLOUR);
        QCOMPARE(w_->dashboard_counts().online, 1LL);
        QCOMPARE(w_->dashboard_counts().offline, 1LL);
        // Online first: the remaining PC heads the map.
        QCOMPARE(w_->tab_map->device_list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("LAB-PC-01"));
        w_->show_page(MainWindow::LABS);
        // A click on the empty part of the map drops the selection, so each PC shows its colour.
        QWidget* viewport = w_->tab_map->device_list->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 4, viewport->height() - 4));
        QVERIFY(w_->selected_device_names().empty());
        save_console(QStringLiteral("console_map_one_offline"));

        // The PC that stayed still answers.
        // The log keeps only its newest lines, so a count taken before can point past its end.
        w_->tab_ctrl->log_console->clear();
        w_->refresh_action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w_->operation_title_lbl->text(), QStringLiteral("get_status complete"), WAIT_MS);
        QCOMPARE(w_->operation_detail_lbl->text(), QStringLiteral("1/1 acknowledged"));
        const QString answered =
            QStringLiteral("COMMAND OK [LAB-PC-01] get_status from %1: Command applied").arg(MONITOR_NAME);
        QTRY_VERIFY2_WITH_TIMEOUT(log_lines(*w_).contains(answered), qPrintable(log_lines(*w_).join('\n')), WAIT_MS);
        QVERIFY(!record_online(*w_, gone.name));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestConsoleCommands)
#include "tst_console_commands.moc"
