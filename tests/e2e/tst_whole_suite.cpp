// The whole suite end to end: three real agents in listen mode, each a PC of its own (its own
// host name, port and display), and the real console window driven through its pages, menus and
// wizards, from finding the lab to closing the console and starting it again over the same files.
//
// The agents all listen on 127.0.0.1, each on a port of its own, so every search of the lab
// wizard covers one address on one port; the lab is searched once per agent port, with the scan
// port changed in the preferences between the searches.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "protocol/json_access.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/block_screen_dialog.h"
#include "server/ui/discovery_dialog.h"
#include "server/ui/main_window.h"
#include "server/ui/session_wizard_dialog.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/session_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "tests/e2e/agent_scenario.h"
#include "tests/e2e/x11_pointer.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

using tarnwick::test::log_lines;

namespace {

constexpr int WAIT_MS = test::E2E_WAIT_MS;
constexpr int PCS = 3;
const char TOKEN[] = "e2e-whole-suite-token";
const char LAB[] = "Networks Lab";
const std::array<const char*, PCS> PC_NAMES{"LAB-PC-01", "LAB-PC-02", "LAB-PC-03"};
const QString LOCK_PASSWORD = QStringLiteral("exam-2026");
const char SESSION[] = "Networks Practical";

Json record_of(const MainWindow& w, const std::string& pc)
{
    const auto it = w.devices().find(pc);
    return it == w.devices().end() ? Json::object() : it->second;
}

bool online(const MainWindow& w, const std::string& pc)
{
    return protocol::get_bool(record_of(w, pc), "online").value_or(false);
}

Json state_of(const MainWindow& w, const std::string& pc)
{
    return protocol::object_or_empty(record_of(w, pc), "state");
}

bool in_session(const MainWindow& w, const std::string& pc)
{
    return protocol::get_bool(protocol::object_or_empty(state_of(w, pc), "session"), "active").value_or(false);
}

std::string config_status(const MainWindow& w, const std::string& pc)
{
    return protocol::string_or(protocol::object_or_empty(state_of(w, pc), "config_status"), "status");
}

// The modal dialog of type T, once it is open, is filled in by `fill` and accepted.
template <typename T> void answer_dialog(QObject* context, std::function<void(T&)> fill)
{
    QTimer::singleShot(0, context, [fill = std::move(fill)] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (fill)
            fill(*dialog);
        dialog->accept();
    });
}

} // namespace

class TestWholeSuite : public QObject {
    Q_OBJECT
private:
    struct Pc {
        std::string name;
        int port = 0;
        std::unique_ptr<test::PrivateDisplay> display;
        std::unique_ptr<test::Desktop> desktop;
        std::unique_ptr<test::Pointer> pointer;
        std::unique_ptr<test::AgentProcess> agent;
    };

    QTemporaryDir root_;
    std::array<Pc, PCS> pcs_;
    std::unique_ptr<test::MainWindowFixture> fixture_;
    MainWindow* w_ = nullptr;
    int shot_ = 0;
    QRect geometry_;

    MainWindow& w() { return *w_; }

    void start_agent(Pc& pc)
    {
        const Json settings{{"connection_mode", "listen"}, {"listen_host", "127.0.0.1"},
                            {"server_port", pc.port},      {"device_id", "device-" + pc.name},
                            {"auth_token", TOKEN},         {"monitors", Json::array()}};
        QVERIFY(pc.agent->start(settings, TOKEN));
        QTRY_VERIFY2_WITH_TIMEOUT(pc.agent->accepts_connections(pc.port), pc.agent->log_text().constData(),
                                  3 * WAIT_MS);
    }

    // The console window as "NN-<name>.png", numbered in the walk-through's order.
    void shoot(const QString& name)
    {
        QVERIFY(!test::save_screenshot(w_, QStringLiteral("%1-%2").arg(++shot_, 2, 10, QLatin1Char('0')).arg(name))
                     .isEmpty());
    }

    QString agent_logs() const
    {
        {
            QFile all(test::screenshot_dir() + "/console-log.txt");
            if (all.open(QIODevice::WriteOnly))
                all.write(log_lines(*w_).join('\n').toUtf8());
        }
        QString text;
        for (const Pc& pc : pcs_)
            text +=
                QString::fromStdString(pc.name) + ":\n" + QString::fromUtf8(pc.agent->log_text().right(3000)) + "\n";
        return text + "console:\n" + log_lines(*w_).mid(log_lines(*w_).size() - 40).join('\n');
    }

    QString config_statuses()
    {
        QString text = w().tab_applied_rules->summary_label->text();
        for (const Pc& pc : pcs_)
            text += QString::fromStdString("\n" + pc.name + " online=" + std::to_string(online(w(), pc.name)) + " " +
                                           state_of(w(), pc.name).value("config_status", Json()).dump());
        return text;
    }

    bool all_online()
    {
        for (const Pc& pc : pcs_)
            if (!online(w(), pc.name))
                return false;
        return true;
    }

    void wait_all_online() { QTRY_VERIFY2_WITH_TIMEOUT(all_online(), qPrintable(agent_logs()), 2 * WAIT_MS); }

    // The console window over the fixture's folders, shown and connected with the lab's token.
    // The first start is sized by the test; a later one shows the geometry it restored.
    void open_console(bool first)
    {
        w_ = &fixture_->build();
        if (first) {
            QVERIFY(test::show_at(w_, 1280, 800));
            return;
        }
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_));
        test::settle();
    }

    void connect_console()
    {
        w().tab_conn->btn_connect->click();
        QTRY_COMPARE_WITH_TIMEOUT(w().sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);
    }

    // One search of the lab wizard on the port the preferences hold, all PCs found taken in.
    void find_pcs_on(int port)
    {
        w().show_page(MainWindow::SETTINGS);
        w().tab_settings->default_port_input->setValue(port);
        w().tab_settings->save_general_btn->click();
        QCOMPARE(protocol::get_int(w().tcp_settings, "agent_port"), std::optional<std::int64_t>(port));

        bool ran = false;
        w().discovery_runner = [&](DiscoveryDialog& dialog) {
            ran = true;
            dialog.resize(900, 580);
            dialog.show();
            dialog.lab_page->lab_input->setText(QString::fromLatin1(LAB));
            dialog.lab_page->range_input->setText(QStringLiteral("127.0.0.1"));
            QCOMPARE(dialog.lab_page->port_input->value(), port);
            dialog.next();
            QCOMPARE(dialog.currentId(), int(DiscoveryDialog::ScanPageId));
            QTRY_VERIFY_WITH_TIMEOUT(dialog.scan_page->scan_complete, WAIT_MS);
            QCOMPARE(dialog.scan_page->table->rowCount(), 1);
            test::save_screenshot(
                &dialog, QStringLiteral("%1-wizard-found-port-%2").arg(++shot_, 2, 10, QLatin1Char('0')).arg(port));
            dialog.next();
            QCOMPARE(dialog.currentId(), int(DiscoveryDialog::ReviewPageId));
            dialog.button(QWizard::FinishButton)->click();
        };
        w().find_pcs_action->trigger();
        w().discovery_runner = nullptr;
        QVERIFY(ran);
    }

    void lock_agents_on_displays(bool locked)
    {
        for (Pc& pc : pcs_) {
            if (locked)
                QTRY_VERIFY2_WITH_TIMEOUT(test::lock_window_covers_screen(*pc.desktop), qPrintable(agent_logs()),
                                          WAIT_MS);
            else
                QTRY_VERIFY2_WITH_TIMEOUT(!pc.desktop->find_window("Blocked Screen"), qPrintable(agent_logs()),
                                          WAIT_MS);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        for (int i = 0; i < PCS; ++i) {
            Pc& pc = pcs_[i];
            pc.name = PC_NAMES[i];
            pc.display = std::make_unique<test::PrivateDisplay>();
            QVERIFY2(pc.display->start(), "Xvfb did not start");
            pc.desktop = std::make_unique<test::Desktop>(pc.display->name());
            pc.pointer = std::make_unique<test::Pointer>(pc.display->name());
            QVERIFY(pc.desktop->ok() && pc.pointer->ok());
            pc.agent = std::make_unique<test::AgentProcess>(root_.path() + "/" + QString::fromStdString(pc.name),
                                                            pc.display->name());
            pc.agent->set_host_name(QString::fromStdString(pc.name));
            pc.port = test::free_local_port();
            QVERIFY(pc.port > 0);
            start_agent(pc);
        }
        fixture_ = std::make_unique<test::MainWindowFixture>();
        // Session times run on the wall clock, as the agents' do.
        fixture_->adjust = [](MainWindowOptions& o) { o.clock = protocol::system_clock(); };
        open_console(true);
    }

    void cleanupTestCase()
    {
        fixture_.reset();
        for (Pc& pc : pcs_)
            pc.agent.reset();
    }

    void consoleConnectsWithTheLabToken()
    {
        w().show_page(MainWindow::CONNECTION);
        w().tab_conn->auth_token_input->setText(QString::fromLatin1(TOKEN));
        w().tab_conn->btn_save_settings->click();
        QCOMPARE(protocol::string_or(w().tcp_settings, "auth_token"), std::string(TOKEN));
        connect_console();
        shoot(QStringLiteral("connected"));
    }

    void wizardFindsTheThreePcsAndSavesTheLab()
    {
        for (const Pc& pc : pcs_) {
            find_pcs_on(pc.port);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(w().saved_labs.size(), std::size_t(1));
        const Json lab = w().saved_labs[LAB];
        QCOMPARE(lab["device_ids"].size(), std::size_t(PCS));
        const Json stored = w().settings->load_labs();
        QCOMPARE(stored[LAB]["devices"].size(), std::size_t(PCS));
        for (const Pc& pc : pcs_)
            QCOMPARE(stored[LAB]["devices"]["device-" + pc.name]["port"], Json(pc.port));
        wait_all_online();
        QTRY_COMPARE_WITH_TIMEOUT(w().tab_map->device_list->count(), PCS, WAIT_MS);
        QCOMPARE(w().dashboard_counts().online, (long long)PCS);
        shoot(QStringLiteral("lab-online"));
    }

    void lockWithAPasswordAndUnlock()
    {
        answer_dialog<BlockScreenDialog>(&w(), [](BlockScreenDialog& d) {
            d.title_input->setText(QStringLiteral("Exam in progress"));
            d.password_required_box->setChecked(true);
            d.password_input->setText(LOCK_PASSWORD);
        });
        w().lock_action->trigger();
        lock_agents_on_displays(true);
        for (const Pc& pc : pcs_) {
            QTRY_VERIFY_WITH_TIMEOUT(protocol::get_bool(state_of(w(), pc.name), "blockscreen_visible").value_or(false),
                                     WAIT_MS);
            QVERIFY(state_of(w(), pc.name).dump().find(LOCK_PASSWORD.toStdString()) == std::string::npos);
        }
        QTRY_COMPARE_WITH_TIMEOUT(w().dashboard_counts().locked, (long long)PCS, WAIT_MS);
        test::save_screen(*pcs_[0].desktop, QStringLiteral("%1-agent-locked").arg(++shot_, 2, 10, QLatin1Char('0')));
        shoot(QStringLiteral("locked"));

        w().unlock_action->trigger();
        lock_agents_on_displays(false);
        for (const Pc& pc : pcs_)
            QTRY_VERIFY_WITH_TIMEOUT(!protocol::get_bool(state_of(w(), pc.name), "blockscreen_visible").value_or(true),
                                     WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(w().dashboard_counts().locked, 0LL, WAIT_MS);
        shoot(QStringLiteral("unlocked"));
    }

    void pushedPolicyIsImplementedEverywhere()
    {
        w().show_page(MainWindow::CONFIG);
        w().add_editable(w().tab_conf->app_list_widget, QStringLiteral("solitaire.exe"), Json(true));
        w().tab_conf->btn_broadcast->click();
        for (const Pc& pc : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(
                config_status(w(), pc.name) == "implemented",
                qPrintable(QString::fromStdString(
                               state_of(w(), pc.name).value("config_status", Json()).dump() + " current_config=" +
                               state_of(w(), pc.name).value("current_config", Json("missing")).dump().substr(0, 300)) +
                           "\n" + agent_logs()),
                WAIT_MS);
        w().show_page(MainWindow::APPLIED_RULES);
        w().tab_applied_rules->refresh_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(w().tab_applied_rules->implemented_label->text(), QStringLiteral("Implemented: 3"),
                                  WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(w().tab_applied_rules->majority_label->text(),
                                  QStringLiteral("Majority: 3/3 snapshots"), WAIT_MS);
        QCOMPARE(w().tab_applied_rules->different_label->text(), QStringLiteral("Different: 0"));
        QCOMPARE(w().tab_applied_rules->unknown_label->text(), QStringLiteral("Unknown: 0"));
        shoot(QStringLiteral("policy-implemented"));
    }

    void killedAgentGoesOfflineAndComesBackSynced()
    {
        Pc& pc = pcs_[1];
        pc.agent->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!online(w(), pc.name), 2 * WAIT_MS);
        QCOMPARE(w().dashboard_counts().offline, 1LL);
        QTRY_COMPARE_WITH_TIMEOUT(w().tab_applied_rules->implemented_label->text(), QStringLiteral("Implemented: 2"),
                                  WAIT_MS);
        shoot(QStringLiteral("pc-offline"));

        start_agent(pc);
        QTRY_VERIFY2_WITH_TIMEOUT(online(w(), pc.name), qPrintable(agent_logs()), 3 * WAIT_MS);
        QCOMPARE(w().dashboard_counts().offline, 0LL);
        QCOMPARE(w().dashboard_counts().online, (long long)PCS);
        shoot(QStringLiteral("pc-reconnected"));

        // The restart lost the session-only rules: fresh snapshots show it and the PC is pushed back.
        w().show_page(MainWindow::APPLIED_RULES);
        w().tab_applied_rules->refresh_btn->click();
        for (const Pc& p : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(config_status(w(), p.name) == "implemented",
                                      qPrintable(config_statuses() + "\n" + agent_logs()), 2 * WAIT_MS);
        w().tab_applied_rules->refresh_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(w().tab_applied_rules->implemented_label->text(), QStringLiteral("Implemented: 3"),
                                  WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(w().tab_applied_rules->majority_label->text(),
                                  QStringLiteral("Majority: 3/3 snapshots"), WAIT_MS);
        QCOMPARE(w().tab_applied_rules->different_label->text(), QStringLiteral("Different: 0"));
        QVERIFY2(!log_lines(w()).filter(QStringLiteral("Desired config synced to ") + PC_NAMES[1]).isEmpty(),
                 qPrintable(agent_logs()));
        shoot(QStringLiteral("pc-reconnected-synced"));
    }

    void oneMinuteSessionStartsWithAttendance()
    {
        const QString sheets = root_.path() + "/attendance";
        const std::size_t shown = fixture_->prompter.shown.size();
        bool ran = false;
        w().session_wizard_runner = [&](SessionWizardDialog& d) {
            ran = true;
            d.resize(900, 640);
            d.show();
            d.name_input->setText(QString::fromLatin1(SESSION));
            d.duration_input->setValue(1);
            d.select_visible_btn->click();
            // The test machine's own programs and drives are left alone.
            d.start_monitors_check->setChecked(false);
            d.tarnwick_check->setChecked(false);
            d.attendance_check->setChecked(true);
            d.attendance_minutes_input->setValue(0);
            d.attendance_dir_input->setText(sheets);
            d.submission_check->setChecked(true);
            d.end_on_submit_check->setChecked(false);
            d.lock_on_submit_check->setChecked(false);
            d.submission_dir_input->setText(root_.path() + "/submissions");
            for (int step = 0; step < 8 && d.result() != QDialog::Accepted; ++step) {
                test::save_screenshot(&d, QStringLiteral("%1-session-wizard-step-%2")
                                              .arg(++shot_, 2, 10, QLatin1Char('0'))
                                              .arg(d.current_step()));
                d.next_btn->click();
            }
            return d.result() == QDialog::Accepted;
        };
        w().show_page(MainWindow::SESSION);
        w().tab_session->btn_start_session->click();
        w().session_wizard_runner = nullptr;
        QVERIFY(ran);
        for (std::size_t i = shown; i < fixture_->prompter.shown.size(); ++i)
            QFAIL(fixture_->prompter.shown[i].text.c_str());
        for (const Pc& pc : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(in_session(w(), pc.name), qPrintable(agent_logs()), WAIT_MS);
        QVERIFY(w().current_session().has_value());
        QCOMPARE(w().current_session_targets().size(), std::size_t(PCS));
        QTRY_VERIFY_WITH_TIMEOUT(w().session_banner->isVisible(), WAIT_MS);
        QVERIFY(w().windowTitle().startsWith(QStringLiteral("[SESSION] ")));
        shoot(QStringLiteral("session-running"));

        // The attendance prompt comes up on every PC at once; a student fills it in on the first.
        for (Pc& pc : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(pc.desktop->find_window({}, QSize(320, 180)).has_value(),
                                      qPrintable(agent_logs()), WAIT_MS);
        test::Desktop& desk = *pcs_[0].desktop;
        const auto form = desk.find_window({}, QSize(320, 180));
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(desk, form->geometry), WAIT_MS);
        const QImage empty_form = desk.grab_screen();
        desk.focus(form->id);
        desk.type("Mokoena\tTK\t212345678");
        QImage last;
        QTRY_VERIFY_WITH_TIMEOUT(test::screen_changed_and_settled(desk, empty_form, last), WAIT_MS);
        test::save_screen(desk, QStringLiteral("%1-agent-attendance").arg(++shot_, 2, 10, QLatin1Char('0')));
        desk.type("\t ");
        const QString saved_line = QStringLiteral("ATTENDANCE saved [%1]: ").arg(PC_NAMES[0]);
        QTRY_VERIFY2_WITH_TIMEOUT(!log_lines(w()).filter(saved_line).isEmpty(), qPrintable(agent_logs()), WAIT_MS);
        const QString path = log_lines(w()).filter(saved_line).back().mid(saved_line.size());
        QVERIFY2(path.startsWith(sheets), qPrintable(path));
        QFile sheet(path);
        QVERIFY2(sheet.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray rows = sheet.readAll();
        QVERIFY2(rows.contains("212345678") && rows.contains("Mokoena") && rows.contains(PC_NAMES[0]),
                 rows.constData());
        shoot(QStringLiteral("attendance-saved"));
    }

    void workHandedInOnOnePc()
    {
        Pc& pc = pcs_[0];
        test::Desktop& desk = *pc.desktop;
        const QString work = root_.path() + "/handin";
        QVERIFY(QDir().mkpath(work));
        const QByteArray report = QByteArray("Networks practical report\n").repeated(2000);
        {
            QFile f(work + "/report.txt");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(report);
        }
        // The session's own attendance form is put away first.
        QTRY_VERIFY_WITH_TIMEOUT(!test::attendance_form(desk), WAIT_MS);
        std::optional<test::ScreenWindow> status;
        QTRY_VERIFY2_WITH_TIMEOUT((status = test::status_window(desk)).has_value(),
                                  qPrintable(test::window_list(desk) + agent_logs()), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(desk, status->geometry), WAIT_MS);
        // "Submit Files", along the status window's foot.
        pc.pointer->click(QPoint(status->geometry.center().x(), status->geometry.bottom() - 4 - 11));

        // The attendance of the hand-in comes first, then the drop point.
        std::optional<test::ScreenWindow> form;
        QTRY_VERIFY2_WITH_TIMEOUT((form = test::attendance_form(desk)).has_value(),
                                  qPrintable(test::window_list(desk) + agent_logs()), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(desk, form->geometry), WAIT_MS);
        const QRect inputs = form->geometry.adjusted(0, 40, 0, 0);
        const QImage empty_form = desk.grab_screen().copy(inputs);
        desk.focus(form->id);
        desk.type("Mokoena\tTK\t212345678");
        QImage last;
        QTRY_VERIFY_WITH_TIMEOUT(test::area_changed_and_settled(desk, inputs, empty_form, last), WAIT_MS);
        test::save_screen(desk, QStringLiteral("%1-agent-handin-attendance").arg(++shot_, 2, 10, QLatin1Char('0')));
        desk.type("\t ");

        std::optional<test::ScreenWindow> drop;
        QTRY_VERIFY2_WITH_TIMEOUT((drop = desk.find_window(QStringLiteral("Tarnwick File Collection"))).has_value(),
                                  qPrintable(test::window_list(desk) + agent_logs()), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(desk, drop->geometry), WAIT_MS);
        const QImage before = desk.grab_screen().copy(drop->geometry);
        QVERIFY2(pc.pointer->drop_files(drop->id, drop->geometry.center(), {work + "/report.txt"}),
                 qPrintable(agent_logs()));
        QTRY_VERIFY_WITH_TIMEOUT(test::area_changed_and_settled(desk, drop->geometry, before, last), WAIT_MS);
        test::save_screen(desk, QStringLiteral("%1-agent-dropped").arg(++shot_, 2, 10, QLatin1Char('0')));
        // "Submit selected files", the first button of the row.
        desk.focus(drop->id);
        desk.type("\t ");

        const QString saved = root_.path() + "/submissions/" + PC_NAMES[0] + "/report.txt";
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(saved), qPrintable(agent_logs()), WAIT_MS);
        QFile file(saved);
        QTRY_VERIFY_WITH_TIMEOUT(file.size() == report.size(), WAIT_MS);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == report);
        const QString submitted = QStringLiteral("SESSION SUBMITTED [%1] submission-").arg(PC_NAMES[0]);
        QTRY_VERIFY2_WITH_TIMEOUT(!log_lines(w()).filter(submitted).isEmpty(), qPrintable(agent_logs()), WAIT_MS);
        // The session goes on for all three.
        QCOMPARE(w().current_session_targets().size(), std::size_t(PCS));
        shoot(QStringLiteral("work-submitted"));
    }

    void collectsAFileFromEveryPc()
    {
        const fs::path source = fs::path(root_.path().toStdString()) / "shared" / "report final.bin";
        fs::create_directories(source.parent_path());
        std::string content(200000, '\0');
        std::mt19937 rng(11);
        for (auto& c : content)
            c = static_cast<char>(rng());
        std::ofstream(source, std::ios::binary) << content;
        const fs::path collected = fs::path(root_.path().toStdString()) / "collected";

        w().show_page(MainWindow::COLLECT);
        CollectTab& tab = *w().tab_collect;
        tab.mode_input->setCurrentIndex(tab.mode_input->findData(QStringLiteral("paths")));
        tab.paths_input->setPlainText(QString::fromStdString(source.string()));
        tab.save_dir_input->setText(QString::fromStdString(collected.string()));
        tab.collect_all_btn->click();
        for (const Pc& pc : pcs_) {
            const fs::path saved = collected / pc.name / "report final.bin";
            QTRY_VERIFY2_WITH_TIMEOUT(fs::exists(saved) && fs::file_size(saved) == content.size(),
                                      qPrintable(agent_logs()), WAIT_MS);
            std::ifstream in(saved, std::ios::binary);
            QVERIFY(std::string(std::istreambuf_iterator<char>(in), {}) == content);
        }
        shoot(QStringLiteral("files-collected"));
    }

    void reopenedConsoleRestoresItsWindowAndLab()
    {
        w().show_page(MainWindow::LABS);
        // Within the test screen (800x800): a geometry larger than the screen is not restored.
        w().move(20, 16);
        w().resize(760, 600);
        tarnwick::test::settle();
        geometry_ = w().geometry();
        QVERIFY(w().close());

        open_console(false);
        QCOMPARE(w().size(), geometry_.size());
        // Restoring may put the window a frame margin (2 px offscreen) away from where it was.
        QVERIFY((w().geometry().topLeft() - geometry_.topLeft()).manhattanLength() <= 4);
        QCOMPARE(w().tabs->currentIndex(), int(MainWindow::LABS));
        QCOMPARE(w().saved_labs.size(), std::size_t(1));
        QCOMPARE(w().saved_labs[LAB]["device_ids"].size(), std::size_t(PCS));
        QCOMPARE(protocol::string_or(w().tcp_settings, "auth_token"), std::string(TOKEN));
        // The session runs on.
        QVERIFY(w().current_session().has_value());
        QCOMPARE(protocol::string_or(*w().current_session(), "session_name"), std::string(SESSION));
        QCOMPARE(w().current_session_targets().size(), std::size_t(PCS));
        QTRY_VERIFY_WITH_TIMEOUT(w().session_banner->isVisible(), WAIT_MS);
        connect_console();
        wait_all_online();
        for (const Pc& pc : pcs_)
            QTRY_VERIFY_WITH_TIMEOUT(in_session(w(), pc.name), WAIT_MS);
        shoot(QStringLiteral("reopened"));
    }

    void sessionExpiresOnEveryPc()
    {
        // The session is a minute long: its end is waited for, not hurried.
        for (const Pc& pc : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(
                !in_session(w(), pc.name),
                qPrintable(QString::fromStdString(state_of(w(), pc.name).dump().substr(0, 600)) + "\n" + agent_logs()),
                5 * WAIT_MS);
        for (Pc& pc : pcs_)
            QTRY_VERIFY_WITH_TIMEOUT(!test::status_window(*pc.desktop), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w().current_session().has_value(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w().session_banner->isVisibleTo(w_), WAIT_MS);
        QCOMPARE(w().windowTitle(), w().base_window_title);
        QCOMPARE(w().dashboard_counts().sessions, 0LL);
        test::save_screen(*pcs_[0].desktop,
                          QStringLiteral("%1-agent-session-ended").arg(++shot_, 2, 10, QLatin1Char('0')));
        shoot(QStringLiteral("session-expired"));
    }
};

int main(int argc, char** argv)
{
    tarnwick::test::use_offscreen_platform();
    QApplication app(argc, argv);
    tarnwick::test::prepare_widget_application(app);
    TestWholeSuite tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_whole_suite.moc"
