// The console window end to end with a real agent in listen mode: the lab discovery wizard finds
// the agent on 127.0.0.1, the lab is saved and connected, the files page collects a file from the
// agent and sends one to it, and routine rescans leave the connected PC as it was.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <random>

#include "protocol/json_text.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/discovery_dialog.h"
#include "server/ui/files_page_prompter.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "server/ui/tabs/transfer_list_model.h"
#include "tests/e2e/agent_scenario.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

constexpr int WAIT_MS = test::E2E_WAIT_MS;
const char TOKEN[] = "e2e-labs-token";
const QString PC = QStringLiteral("LAB-PC-01");
const char DEVICE_ID[] = "device-labs-0001";
const QString LAB = QStringLiteral("Physics Lab");

// Picks files for the Distribute sub-tab as a user would in the file dialog.
class PickedFiles : public FilesPagePrompter {
public:
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QStringList choose_files(QWidget*, const QString&) override { return files; }
    std::optional<Json> prepare_delete(QWidget*, const QString&) override { return std::nullopt; }
    QStringList files;
};

QByteArray random_bytes(int size, unsigned seed)
{
    QByteArray bytes(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QListWidgetItem* map_item(const MainWindow& w, const QString& name)
{
    for (int row = 0; row < w.tab_map->device_list->count(); ++row)
        if (w.tab_map->device_list->item(row)->data(Qt::UserRole).toString() == name)
            return w.tab_map->device_list->item(row);
    return nullptr;
}

} // namespace

class TestConsoleLabs : public QObject {
    Q_OBJECT
private:
    test::PrivateDisplay display_;
    QTemporaryDir agent_root_;
    std::unique_ptr<test::AgentProcess> agent_;
    int agent_port_ = 0;
    std::unique_ptr<test::MainWindowFixture> fixture_;
    MainWindow* window_ = nullptr;
    std::unique_ptr<test::ConsoleLog> transport_log_;
    PickedFiles picked_;

    MainWindow& w() { return *window_; }

    QStringList log_lines() const
    {
        QStringList lines;
        for (QTextBlock b = window_->tab_ctrl->log_console->document()->firstBlock(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }
    bool logged(const QString& line) const { return log_lines().contains(line); }
    int logged_count(const QString& line) const { return static_cast<int>(log_lines().count(line)); }

    // What a failed step prints: the console's log and the tail of the agent's.
    QByteArray diagnosis() const
    {
        QByteArray agent = agent_ ? agent_->log_text() : QByteArray();
        if (agent.size() > 6000)
            agent = agent.right(6000);
        return "console log:\n" + log_lines().join('\n').toUtf8() + "\nagent log:\n" + agent;
    }

    QString agent_home() const { return agent_root_.path() + "/agent/home"; }
    QString console_data() const { return fixture_->path(QStringLiteral("data")); }

    bool pc_online_and_connected()
    {
        const auto it = w().devices().find(PC.toStdString());
        return it != w().devices().end() && it->second.value("online", false) && w().agent_identified(PC.toStdString());
    }

    // The map has caught up with the PC's connection (its refresh is deferred).
    bool map_shows_pc_online() const
    {
        return window_->tab_map->device_summary->text().contains(QStringLiteral("1 online"));
    }

    void shoot(const QString& name) { QVERIFY(!test::save_screenshot(window_, name).isEmpty()); }

    // A page as the user reaches it: its section in the sidebar, then its tab in the section.
    void open_page(const QString& section, const QString& tab, QWidget* page)
    {
        const auto items = w().navigation_sidebar->findItems(section, Qt::MatchExactly);
        QVERIFY2(!items.isEmpty(), qPrintable(section));
        w().navigation_sidebar->setCurrentItem(items.first());
        for (int i = 0; i < w().section_tabs->count(); ++i)
            if (w().section_tabs->tabText(i) == tab)
                w().section_tabs->setCurrentIndex(i);
        QCOMPARE(w().current_page(), page);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(agent_root_.isValid());
        QVERIFY2(display_.start(), "Xvfb did not start");
        agent_ = std::make_unique<test::AgentProcess>(agent_root_.path() + "/agent", display_.name());
        agent_->set_host_name(PC);
        agent_port_ = test::free_local_port();
        QVERIFY(agent_port_ > 0);
        const Json settings{{"connection_mode", "listen"}, {"listen_host", "127.0.0.1"}, {"server_port", agent_port_},
                            {"device_id", DEVICE_ID},      {"auth_token", TOKEN},        {"monitors", Json::array()}};
        QVERIFY(agent_->start(settings, TOKEN));
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->accepts_connections(agent_port_), agent_->log_text().constData(),
                                  3 * WAIT_MS);

        fixture_ = std::make_unique<test::MainWindowFixture>();
        // The store lies in the console's data folder, as an installed console keeps it.
        fixture_->adjust = [this](MainWindowOptions& o) {
            o.store_path = console_data() + QStringLiteral("/monitor.db");
        };
        window_ = &fixture_->build();
        w().tab_collect->set_prompter(&picked_);
        // A first start opens maximized; the test's screen is the size of a lab PC's.
        w().setWindowState(Qt::WindowNoState);
        QVERIFY(test::show_at(window_, 1280, 800));
    }

    void cleanupTestCase()
    {
        transport_log_.reset();
        if (window_)
            w().close();
        fixture_.reset();
        window_ = nullptr;
        if (agent_)
            QVERIFY2(agent_->terminate(), agent_->log_text().constData());
        agent_.reset();
    }

    // The connection page takes the shared token, the settings page the agents' port, the scan
    // timeout and routine scans; then the transport starts.
    void consoleIsPointedAtTheAgentsPort()
    {
        open_page(QStringLiteral("Settings"), QStringLiteral("Connections"), w().tab_conn);
        w().tab_conn->auth_token_input->setText(QString::fromLatin1(TOKEN));
        w().tab_conn->port_input->setText(QString::number(test::free_local_port()));
        QTest::mouseClick(w().tab_conn->btn_save_settings, Qt::LeftButton);
        QCOMPARE(protocol::string_or(w().tcp_settings, "auth_token"), std::string(TOKEN));

        open_page(QStringLiteral("Settings"), QStringLiteral("Application"), w().tab_settings);
        w().tab_settings->default_port_input->setValue(agent_port_);
        w().tab_settings->scan_timeout_input->setValue(2000);
        w().tab_settings->offline_timeout_input->setValue(600);
        const int every_five_minutes = w().tab_settings->network_scan_interval->findData(300);
        QVERIFY(every_five_minutes >= 0);
        w().tab_settings->network_scan_interval->setCurrentIndex(every_five_minutes);
        QTest::mouseClick(w().tab_settings->save_general_btn, Qt::LeftButton);
        QCOMPARE(w().tcp_settings.value("agent_port", 0), agent_port_);
        QCOMPARE(w().tcp_settings.value("scan_timeout_ms", 0), 2000);
        QCOMPARE(w().network_scan_interval_seconds, 300LL);
        QVERIFY(w().routine_scan_timer->isActive());

        QTest::mouseClick(w().tab_conn->btn_connect, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(w().transport_running(), diagnosis().constData(), WAIT_MS);
        // Connecting starts a fresh transport; its signals are the ones to follow.
        transport_log_ = std::make_unique<test::ConsoleLog>(w().tcp_binding->worker());
    }

    // Find PCs: the wizard searches 127.0.0.1 on the agents' port, lists the agent, and Finish
    // saves the lab, whose PC the console then connects to.
    void wizardFindsTheAgentAndTheLabIsSaved()
    {
        QVERIFY(w().transport_running());
        QString scan_shot;
        bool finished = false;
        w().discovery_runner = [&](DiscoveryDialog& dialog) {
            QVERIFY(test::show_at(&dialog, 900, 580));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Find and group PCs"));
            LabPage* lab = dialog.lab_page;
            // The settings page's values are the wizard's defaults.
            QCOMPARE(lab->port_input->value(), agent_port_);
            QCOMPARE(lab->timeout_input->value(), 2000);
            QVERIFY(!dialog.button(QWizard::NextButton)->isEnabled());
            QTest::keyClicks(lab->lab_input, LAB);
            QTest::keyClicks(lab->range_input, QStringLiteral("127.0.0.1"));
            QVERIFY(dialog.button(QWizard::NextButton)->isEnabled());
            QTest::mouseClick(dialog.button(QWizard::NextButton), Qt::LeftButton);
            QCOMPARE(dialog.currentId(), int(DiscoveryDialog::ScanPageId));

            ScanPage* scan = dialog.scan_page;
            QTRY_VERIFY2_WITH_TIMEOUT(scan->scan_complete, diagnosis().constData(), WAIT_MS);
            QCOMPARE(scan->progress->maximum(), 1);
            QCOMPARE(scan->progress->value(), 1);
            QCOMPARE(scan->table->rowCount(), 1);
            QCOMPARE(scan->table->item(0, 0)->text(), PC);
            QCOMPARE(scan->table->item(0, 1)->text(), QStringLiteral("127.0.0.1"));
            QCOMPARE(scan->table->item(0, 2)->text(), QStringLiteral("127.0.0.0/24"));
            QCOMPARE(scan->table->item(0, 5)->text(), QString::fromLatin1(DEVICE_ID));
            QVERIFY(scan->table->item(0, 0)->isSelected());
            scan_shot = test::save_screenshot(&dialog, QStringLiteral("console_labs_wizard_scan"));

            QTest::mouseClick(dialog.button(QWizard::NextButton), Qt::LeftButton);
            QCOMPARE(dialog.currentId(), int(DiscoveryDialog::ReviewPageId));
            QCOMPARE(dialog.review_page->summary->text(),
                     QStringLiteral("Lab: Physics Lab\nSubnet: 127.0.0.0/24\nPCs to add: 1\n\nSelect Finish to add "
                                    "these PCs to the Labs view."));
            test::save_screenshot(&dialog, QStringLiteral("console_labs_wizard_review"));
            QTest::mouseClick(dialog.button(QWizard::FinishButton), Qt::LeftButton);
            finished = dialog.result() == QDialog::Accepted;
        };
        w().find_pcs_action->trigger();
        w().discovery_runner = nullptr;
        if (QTest::currentTestFailed())
            return;
        QVERIFY(finished);
        QVERIFY(!scan_shot.isEmpty());

        QVERIFY2(logged(QStringLiteral("LAB SCAN [Physics Lab]: 1 found, 1 new, 0 offline.")), diagnosis().constData());
        QCOMPARE(w().tabs->currentIndex(), int(MainWindow::LABS));
        QVERIFY(w().rescan_lab_action->isEnabled());

        // The labs as they lie in the store file of the data folder.
        {
            SQLite::Database db((console_data() + "/monitor.db").toStdString(), SQLite::OPEN_READONLY);
            SQLite::Statement rows(db, "SELECT name, definition_json FROM labs");
            QVERIFY(rows.executeStep());
            QCOMPARE(QString::fromStdString(rows.getColumn(0).getString()), LAB);
            const Json lab = Json::parse(rows.getColumn(1).getString());
            QVERIFY(!rows.executeStep());
            QCOMPARE(lab.value("scan_input", ""), std::string("127.0.0.1"));
            QCOMPARE(lab.value("subnet", ""), std::string("127.0.0.0/24"));
            QCOMPARE(lab.value("port", 0), agent_port_);
            QCOMPARE(lab["device_ids"], Json::array({DEVICE_ID}));
            const Json saved = lab["devices"][DEVICE_ID];
            QCOMPARE(saved.value("pc_name", ""), PC.toStdString());
            QCOMPARE(saved.value("ip_address", ""), std::string("127.0.0.1"));
            QCOMPARE(saved.value("port", 0), agent_port_);
            QCOMPARE(saved.value("lab_name", ""), LAB.toStdString());
            QVERIFY(!lab.value("scanned_at", "").empty());
        }

        // The hub connects to the saved PC and the agent identifies itself.
        QTRY_VERIFY2_WITH_TIMEOUT(pc_online_and_connected(), diagnosis().constData(), WAIT_MS);
        QTRY_VERIFY2_WITH_TIMEOUT(map_item(w(), PC) != nullptr, diagnosis().constData(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(transport_log_->count("identified") == 1, WAIT_MS);
        QCOMPARE(transport_log_->count("disconnected"), std::size_t(0));
        const Json& record = w().devices().at(PC.toStdString());
        QCOMPARE(record["state"].value("lab", ""), LAB.toStdString());
        QCOMPARE(record["state"].value("tcp_port", 0), agent_port_);
        QCOMPARE(w().tab_map->lab_filter->findText(LAB) >= 0, true);
        QTRY_VERIFY2_WITH_TIMEOUT(map_shows_pc_online(), diagnosis().constData(), WAIT_MS);
        shoot(QStringLiteral("console_labs_labs_page"));
    }

    // The Collect sub-tab searches the agent's Documents for PDF files: the matching file arrives
    // in the console's collection folder with the same bytes, the other file does not.
    void collectPageCollectsAMatchingFile()
    {
        QVERIFY(pc_online_and_connected());
        const QByteArray report = random_bytes(180000, 11);
        QVERIFY(write_bytes(agent_home() + "/Documents/lab report.pdf", report));
        QVERIFY(write_bytes(agent_home() + "/Documents/notes.txt", "not a pdf"));

        QListWidgetItem* item = map_item(w(), PC);
        QVERIFY(item);
        QListWidget* list = w().tab_map->device_list;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QCOMPARE(w().selected_device_names(), std::vector<std::string>{PC.toStdString()});
        QTest::mouseClick(w().tab_map->file_collection_btn, Qt::LeftButton);
        QCOMPARE(w().tabs->currentIndex(), int(MainWindow::COLLECT));

        CollectTab* files = w().tab_collect;
        files->file_tabs->setCurrentIndex(0);
        files->mode_input->setCurrentIndex(files->mode_input->findData(QStringLiteral("search")));
        QCOMPARE(files->collect_selected_btn->text(), QStringLiteral("Search Selected"));
        QTest::keyClicks(files->extensions_input, QStringLiteral("pdf"));
        QTest::keyClicks(files->roots_input, agent_home() + "/Documents");
        QTest::mouseClick(files->collect_selected_btn, Qt::LeftButton);
        QCOMPARE(files->status_label->text(),
                 QStringLiteral("Search collection request sent to selected agents. Files will save to the default "
                                "folder."));
        QVERIFY2(logged(QStringLiteral("COLLECT [LAB-PC-01] mode=search save_to=default")), diagnosis().constData());

        const QString arrived = console_data() + "/data/collected_files/LAB-PC-01/lab report.pdf";
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(arrived), diagnosis().constData(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(transport_log_->count("saved"), std::size_t(1), WAIT_MS);
        QVERIFY(read_bytes(arrived) == report);
        QCOMPARE(QDir(console_data() + "/data/collected_files/LAB-PC-01").entryList(QDir::Files),
                 QStringList{QStringLiteral("lab report.pdf")});
        QCOMPARE(transport_log_->count("file_error"), std::size_t(0));

        // The Transfers sub-tab follows the file to its end.
        files->file_tabs->setCurrentIndex(2);
        const auto* transfers = files->transfers_model;
        QTRY_COMPARE_WITH_TIMEOUT(transfers->rowCount(), 1, WAIT_MS);
        QCOMPARE(transfers->index(0, TransferListModel::PcColumn).data().toString(), PC);
        QCOMPARE(transfers->index(0, TransferListModel::FileColumn).data().toString(),
                 QStringLiteral("lab report.pdf"));
        const QModelIndex bar = transfers->index(0, TransferListModel::ProgressColumn);
        QTRY_COMPARE_WITH_TIMEOUT(bar.data(TransferListModel::PercentRole).toInt(), 100, WAIT_MS);
        QCOMPARE(bar.data().toString(), QStringLiteral("Saved — 100%"));
        shoot(QStringLiteral("console_labs_collect_transfers"));
        files->file_tabs->setCurrentIndex(0);
        shoot(QStringLiteral("console_labs_collect_page"));
    }

    // The Distribute sub-tab sends a file to the selected PC, which writes it into its default
    // folder for distributed files.
    void distributedFileArrivesOnTheAgent()
    {
        QVERIFY(pc_online_and_connected());
        const QByteArray handout = random_bytes(40000, 23);
        const QString source = fixture_->path(QStringLiteral("outbox/worksheet 3.docx"));
        QVERIFY(write_bytes(source, handout));
        picked_.files = {source};

        CollectTab* files = w().tab_collect;
        files->file_tabs->setCurrentIndex(1);
        QTest::mouseClick(files->add_files_btn, Qt::LeftButton);
        QCOMPARE(files->distribute_list->toPlainText(), source);
        QVERIFY(!files->replace_existing_box->isChecked());
        QTest::mouseClick(files->send_selected_btn, Qt::LeftButton);
        QCOMPARE(files->status_label->text(), QStringLiteral("Distribution request prepared for selected agents."));
        QVERIFY2(logged(QStringLiteral("DISTRIBUTE [LAB-PC-01] files=1 bytes=40000 replace_existing=no")),
                 diagnosis().constData());

        const QString arrived = agent_home() + "/Downloads/Tarnwick Files/worksheet 3.docx";
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(arrived) && read_bytes(arrived) == handout, diagnosis().constData(),
                                  WAIT_MS);
        shoot(QStringLiteral("console_labs_distribute_page"));
    }

    // A routine rescan falls due (the clock moves past the interval, the check runs at once):
    // the lab is scanned again and the PC stays online on its first connection.
    void routineRescanLeavesThePCOnline()
    {
        QVERIFY(pc_online_and_connected());
        MonitorStore store(console_data() + "/monitor.db", false);
        const QString before_scan = store.value(QStringLiteral("discovery/last_routine_scan_at")).toString();
        QVERIFY(!before_scan.isEmpty());
        const std::string scanned_before = w().saved_labs[LAB.toStdString()].value("scanned_at", "");

        fixture_->clock->advance(301);
        w().routine_scan_timer->setInterval(50);
        QTRY_VERIFY2_WITH_TIMEOUT(logged(QStringLiteral("ROUTINE SCAN: saved labs refreshed.")),
                                  diagnosis().constData(), WAIT_MS);
        w().routine_scan_timer->setInterval(60000);
        QCOMPARE(logged_count(QStringLiteral("ROUTINE SCAN: saved labs refreshed.")), 1);
        QCOMPARE(logged_count(QStringLiteral("LAB SCAN [Physics Lab]: 1 found, 0 new, 0 offline.")), 1);
        QVERIFY2(!log_lines().filter(QStringLiteral("ROUTINE SCAN ERROR")).size(), diagnosis().constData());
        QVERIFY(store.value(QStringLiteral("discovery/last_routine_scan_at")).toString() != before_scan);
        // A routine scan leaves the page where the user is.
        QCOMPARE(w().tabs->currentIndex(), int(MainWindow::COLLECT));

        const Json lab = w().settings->load_labs()[LAB.toStdString()];
        QCOMPARE(lab["device_ids"], Json::array({DEVICE_ID}));
        QVERIFY(lab.value("scanned_at", "") >= scanned_before);
        QVERIFY(pc_online_and_connected());
        // Still online after the agent has answered the map's refresh.
        const std::size_t replies = transport_log_->count("reply");
        QTest::mouseClick(w().tab_map->refresh_btn, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(transport_log_->count("reply") > replies, diagnosis().constData(), WAIT_MS);
        QVERIFY2(pc_online_and_connected(), diagnosis().constData());
        QCOMPARE(transport_log_->count("identified"), std::size_t(1));
        QCOMPARE(transport_log_->count("disconnected"), std::size_t(0));

        open_page(QStringLiteral("Devices"), QStringLiteral("Device map"), w().tab_map);
        QTRY_VERIFY_WITH_TIMEOUT(map_item(w(), PC) != nullptr, WAIT_MS);
        QTRY_VERIFY2_WITH_TIMEOUT(map_shows_pc_online(), diagnosis().constData(), WAIT_MS);
        shoot(QStringLiteral("console_labs_map_after_rescan"));
    }

    // Rescan Lab: the saved lab is offered by name and opens the wizard preset with it; Finish
    // merges the scan and the PC stays connected.
    void rescanActionKeepsTheLabAndItsPC()
    {
        QVERIFY(pc_online_and_connected());
        std::vector<std::string> offered;
        w().lab_chooser = [&](const std::string& title, const std::vector<std::string>& names) {
            offered = names;
            return title == "Rescan Lab" ? std::optional<std::string>(names.front()) : std::nullopt;
        };
        bool finished = false;
        w().discovery_runner = [&](DiscoveryDialog& dialog) {
            QVERIFY(test::show_at(&dialog, 900, 580));
            QCOMPARE(dialog.lab_page->lab_input->text(), LAB);
            QCOMPARE(dialog.lab_page->range_input->text(), QStringLiteral("127.0.0.1"));
            QCOMPARE(dialog.lab_page->port_input->value(), agent_port_);
            QTest::mouseClick(dialog.button(QWizard::NextButton), Qt::LeftButton);
            QTRY_VERIFY2_WITH_TIMEOUT(dialog.scan_page->scan_complete, diagnosis().constData(), WAIT_MS);
            QCOMPARE(dialog.scan_page->table->rowCount(), 1);
            QTest::mouseClick(dialog.button(QWizard::NextButton), Qt::LeftButton);
            QTest::mouseClick(dialog.button(QWizard::FinishButton), Qt::LeftButton);
            finished = dialog.result() == QDialog::Accepted;
        };
        w().rescan_lab_action->trigger();
        w().discovery_runner = nullptr;
        w().lab_chooser = nullptr;
        if (QTest::currentTestFailed())
            return;
        QVERIFY(finished);
        QCOMPARE(offered, std::vector<std::string>{LAB.toStdString()});
        QCOMPARE(logged_count(QStringLiteral("LAB SCAN [Physics Lab]: 1 found, 0 new, 0 offline.")), 2);
        QCOMPARE(w().settings->load_labs().size(), std::size_t(1));
        QVERIFY(pc_online_and_connected());
        QCOMPARE(transport_log_->count("disconnected"), std::size_t(0));
    }

    // The console closes and starts again over the same folders: the saved lab comes back from
    // the store and the console connects to its PC once the transport runs.
    void savedLabConnectsAgainAfterARestart()
    {
        transport_log_.reset();
        QVERIFY(w().close());
        window_ = &fixture_->build();
        w().tab_collect->set_prompter(&picked_);
        w().setWindowState(Qt::WindowNoState);
        QVERIFY(test::show_at(window_, 1280, 800));
        QVERIFY(w().rescan_lab_action->isEnabled());
        QVERIFY(w().saved_labs.contains(LAB.toStdString()));
        QCOMPARE(w().tcp_settings.value("agent_port", 0), agent_port_);
        QCOMPARE(protocol::string_or(w().tcp_settings, "auth_token"), std::string(TOKEN));
        // Known again, offline until its agent has identified itself.
        QVERIFY(w().devices().count(PC.toStdString()));
        QCOMPARE(w().devices().at(PC.toStdString()).value("online", true), false);

        open_page(QStringLiteral("Settings"), QStringLiteral("Connections"), w().tab_conn);
        QTest::mouseClick(w().tab_conn->btn_connect, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(w().transport_running(), diagnosis().constData(), WAIT_MS);
        QTRY_VERIFY2_WITH_TIMEOUT(pc_online_and_connected(), diagnosis().constData(), WAIT_MS);
        open_page(QStringLiteral("Devices"), QStringLiteral("Device map"), w().tab_map);
        QTRY_VERIFY_WITH_TIMEOUT(map_item(w(), PC) != nullptr, WAIT_MS);
        QTRY_VERIFY2_WITH_TIMEOUT(map_shows_pc_online(), diagnosis().constData(), WAIT_MS);
        shoot(QStringLiteral("console_labs_map_after_restart"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestConsoleLabs)
#include "tst_console_labs.moc"
