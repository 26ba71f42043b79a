#include <QAction>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "server/app/monitor_preferences.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/discovery_dialog.h"
#include "server/ui/main_window.h"
#include "server/ui/screen_viewer_window.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

using tarnwick::test::log_lines;

namespace {

bool log_has(const MainWindow& window, const QString& line)
{
    return log_lines(window).contains(line);
}

bool log_starts(const MainWindow& window, const QString& prefix)
{
    const QStringList lines = log_lines(window);
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
}

Json device(const std::string& id, const std::string& pc, const std::string& ip, int port = 9001)
{
    return Json{{"device_id", id}, {"pc_name", pc}, {"ip_address", ip}, {"port", port}, {"version", "1.0"}};
}

Json scan(const std::string& name, std::vector<Json> chosen, std::vector<std::string> found, bool routine = false)
{
    Json devices = Json::array();
    for (auto& d : chosen)
        devices.push_back(d);
    Json ids = Json::array();
    for (auto& id : found)
        ids.push_back(id);
    return Json{{"name", name},
                {"scan_input", "10.0.5.0/24"},
                {"subnet", "10.0.5.0/24"},
                {"port", 9001},
                {"devices", devices},
                {"found_device_ids", ids},
                {"scanned_at", "2026-01-02T10:00:00"},
                {"routine", routine}};
}

// A free port on 127.0.0.1 that nothing listens on.
int closed_local_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void select_pcs(MainWindow& w, const QStringList& names)
{
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, w.tab_map->device_list);
        item->setData(Qt::UserRole, name);
        item->setSelected(true);
    }
}

std::vector<std::string> shown_kinds(const test::ScriptedPrompter& p)
{
    std::vector<std::string> kinds;
    for (const auto& s : p.shown)
        kinds.push_back(s.kind + ":" + s.title);
    return kinds;
}

} // namespace

class TestMainWindowLabs : public QObject {
    Q_OBJECT

private slots:
    void labScanMergesIntoRecordsAndIsLoadedAgain()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        QVERIFY(!w.rescan_lab_action->isEnabled());
        // Three answered; the user kept two.
        w.apply_lab_scan(scan(" LAB1 ",
                              {device("id-1", "LAB1-PC01", "10.0.5.11"), device("id-2", "LAB1-PC02", "10.0.5.12")},
                              {"id-1", "id-2", "id-3"}));
        QVERIFY(log_has(w, QStringLiteral("LAB SCAN [LAB1]: 3 found, 2 new, 0 offline.")));
        QVERIFY(log_has(w, QStringLiteral("Added 2 discovered PC(s) and opened outbound control connections.")));
        QCOMPARE(w.tabs->currentIndex(), int(MainWindow::LABS));
        QVERIFY(w.rescan_lab_action->isEnabled());
        QVERIFY(w.delete_lab_action->isEnabled());
        QCOMPARE(w.devices().size(), std::size_t(2));
        const Json& record = w.devices().at("LAB1-PC01");
        QCOMPARE(record["online"], Json(false));
        QCOMPARE(record["state"]["lab"], Json("LAB1"));
        QCOMPARE(record["state"]["tcp_port"], Json(9001));
        QCOMPARE(record["state"]["discovered"], Json(true));
        QCOMPARE(w.saved_labs["LAB1"]["device_ids"], (Json{"id-1", "id-2"}));
        QVERIFY(w.discovered_devices.contains("id-2"));
        QCOMPARE(w.settings->load_labs()["LAB1"]["device_ids"], (Json{"id-1", "id-2"}));
        // The hub knows the PCs, so the transport connects to them when it runs.
        QVERIFY(w.tcp_server()->worker()->hub().endpoint("LAB1-PC02").has_value());

        // A routine rescan without PC02 marks it offline, keeps it, and adds a newcomer.
        w.set_device_online("LAB1-PC02", true);
        w.show_page(MainWindow::HOME);
        w.apply_lab_scan(scan("LAB1",
                              {device("id-1", "LAB1-PC01", "10.0.5.11"), device("id-4", "LAB1-PC04", "10.0.5.14")},
                              {"id-1", "id-4"}, true));
        QVERIFY(log_has(w, QStringLiteral("LAB SCAN [LAB1]: 2 found, 1 new, 1 offline.")));
        QCOMPARE(w.devices().at("LAB1-PC02")["online"], Json(false));
        QCOMPARE(w.saved_labs["LAB1"]["device_ids"], (Json{"id-1", "id-2", "id-4"}));
        QCOMPARE(w.tabs->currentIndex(), int(MainWindow::HOME));

        // A scan without a name changes nothing.
        const Json before = w.saved_labs;
        w.apply_lab_scan(scan("  ", {device("id-9", "X", "10.0.5.9")}, {"id-9"}));
        QCOMPARE(w.saved_labs, before);

        // The next start loads the lab and registers its PCs again.
        MainWindow& again = fixture.build();
        QCOMPARE(again.devices().size(), std::size_t(3));
        QVERIFY(again.rescan_lab_action->isEnabled());
        QVERIFY(again.tcp_server()->worker()->hub().endpoint("LAB1-PC04").has_value());
    }

    void aSecondDeviceUnderASavedNameIsAConflict()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.apply_lab_scan(scan("LAB1", {device("id-real", "LAB1-PC01", "10.0.5.11")}, {"id-real"}));
        // A routine rescan hears a second device answer under the same name.
        w.apply_lab_scan(
            scan("LAB1", {device("id-real", "LAB1-PC01", "10.0.5.11"), device("id-fake", "LAB1-PC01", "10.0.5.66")},
                 {"id-real", "id-fake"}, true));
        QVERIFY(log_has(w, QStringLiteral("NAME CONFLICT [LAB1-PC01]: device id-fake at 10.0.5.66 answers under the "
                                          "name of device id-real; not added.")));
        QCOMPARE(w.saved_labs["LAB1"]["device_ids"], (Json{"id-real"}));
        QCOMPARE(w.devices().at("LAB1-PC01")["state"]["ip_address"], Json("10.0.5.11"));
        QCOMPARE(w.tcp_server()->worker()->hub().endpoint("LAB1-PC01")->host, std::string("10.0.5.11"));

        // Neither a restart nor fresh TCP settings move the name to the other device.
        MainWindow& again = fixture.build();
        QCOMPARE(again.tcp_server()->worker()->hub().endpoint("LAB1-PC01")->host, std::string("10.0.5.11"));
        again.apply_tcp_settings(again.tcp_settings);
        QCOMPARE(again.tcp_server()->worker()->hub().endpoint("LAB1-PC01")->host, std::string("10.0.5.11"));
        QCOMPARE(again.devices().at("LAB1-PC01")["state"]["device_id"], Json("id-real"));
    }

    void deleteKeepsPCsAnotherLabHolds()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.apply_lab_scan(
            scan("A", {device("id-1", "PC-1", "10.0.5.1"), device("id-2", "SHARED", "10.0.5.2")}, {"id-1", "id-2"}));
        w.apply_lab_scan(scan("B", {device("id-2", "SHARED", "10.0.5.2")}, {"id-2"}));
        std::vector<std::string> offered;
        std::string asked_title;
        w.lab_chooser = [&](const std::string& title, const std::vector<std::string>& names) {
            offered = names;
            asked_title = title;
            return std::optional<std::string>("A");
        };

        // Cancel keeps everything.
        fixture.prompter.confirm_answers = {false};
        w.delete_saved_lab();
        QCOMPARE(offered, (std::vector<std::string>{"A", "B"}));
        QCOMPARE(asked_title, std::string("Delete Lab"));
        QCOMPARE(
            fixture.prompter.shown.back().text,
            std::string("Delete 'A' and its saved PC connections?\n\nPCs also saved in another lab will be kept."));
        QVERIFY(w.saved_labs.contains("A"));

        fixture.prompter.confirm_answers = {true};
        w.delete_saved_lab();
        QVERIFY(log_has(w, QStringLiteral("LAB DELETED [A]: removed 1 saved connection(s).")));
        QVERIFY(!w.saved_labs.contains("A"));
        QVERIFY(!w.devices().count("PC-1"));
        QVERIFY(w.devices().count("SHARED"));
        QVERIFY(!w.tcp_server()->worker()->hub().endpoint("PC-1").has_value());
        QVERIFY(w.tcp_server()->worker()->hub().endpoint("SHARED").has_value());
        QVERIFY(!w.settings->load_labs().contains("A"));

        // With no lab left both actions say so.
        fixture.prompter.confirm_answers = {true};
        w.lab_chooser = [](const std::string&, const std::vector<std::string>&) {
            return std::optional<std::string>("B");
        };
        w.delete_saved_lab();
        QVERIFY(!w.delete_lab_action->isEnabled());
        w.delete_saved_lab();
        w.rescan_saved_lab();
        QCOMPARE(fixture.prompter.shown.back().text,
                 std::string("No saved labs are available. Use Find PCs to create one."));
        QCOMPARE(fixture.prompter.shown[fixture.prompter.shown.size() - 2].text,
                 std::string("No saved labs are available."));
    }

    void rescanOpensTheWizardWithTheSavedLab()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.apply_lab_scan(scan("LAB1", {device("id-1", "PC-1", "10.0.5.1")}, {"id-1"}));
        w.lab_chooser = [](const std::string&, const std::vector<std::string>& names) {
            return std::optional<std::string>(names.front());
        };
        bool ran = false;
        w.discovery_runner = [&](DiscoveryDialog& dialog) {
            ran = true;
            // The wizard's Finish reaches the merge.
            emit dialog.lab_scan_completed(scan("LAB1", {device("id-2", "PC-2", "10.0.5.2")}, {"id-1", "id-2"}));
        };
        w.rescan_saved_lab();
        QVERIFY(ran);
        QVERIFY(log_has(w, QStringLiteral("LAB SCAN [LAB1]: 2 found, 1 new, 0 offline.")));
    }

    void reconnectOfflineShowsItsBanner()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.reconnect_offline_agents();
        QCOMPARE(w.operation_title_lbl->text(), QStringLiteral("Reconnect complete"));
        QCOMPARE(w.operation_banner->property("level").toString(), QStringLiteral("success"));
        w.apply_lab_scan(scan("LAB1", {device("id-1", "PC-1", "127.0.0.1", closed_local_port())}, {"id-1"}));
        w.reconnect_offline_agents();
        QCOMPARE(w.operation_title_lbl->text(), QStringLiteral("Reconnecting offline agents"));
        QCOMPARE(w.operation_detail_lbl->text(), QStringLiteral("Attempting 1 known address(es)."));
        QVERIFY(!w.operation_hide_timer->isActive());
        QVERIFY(log_has(w, QStringLiteral("RECONNECT: attempting 1 known offline agent(s).")));
    }

    void routineScanStartsOnceAnIntervalHasPassed()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.network_scan_interval_seconds = 300;
        w.configure_routine_network_scans();
        QVERIFY(w.routine_scan_timer->isActive());
        QCOMPARE(w.routine_scan_timer->interval(), 60000);
        const QString marked = w.settings->value(QStringLiteral("discovery/last_routine_scan_at")).toString();
        QVERIFY(!marked.isEmpty());

        // No labs: nothing even when due.
        fixture.clock->jump_wall(1000);
        w.check_routine_network_scan();
        QVERIFY(!w.routine_scan_thread);

        w.apply_lab_scan(Json{{"name", "LOCAL"},
                              {"scan_input", "127.0.0.1"},
                              {"port", closed_local_port()},
                              {"devices", Json::array()},
                              {"found_device_ids", Json::array()}});
        w.settings->setValue(QStringLiteral("discovery/last_routine_scan_at"), marked);
        fixture.clock->set_wall(1700000000.0 + 299);
        w.check_routine_network_scan();
        QVERIFY(!w.routine_scan_thread);
        fixture.clock->set_wall(1700000000.0 + 300);
        w.check_routine_network_scan();
        QVERIFY(w.routine_scan_thread);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, QStringLiteral("ROUTINE SCAN: saved labs refreshed.")), 20000);
        QVERIFY(log_has(w, QStringLiteral("LAB SCAN [LOCAL]: 0 found, 0 new, 0 offline.")));
        QCOMPARE(w.settings->value(QStringLiteral("discovery/last_routine_scan_at")).toString(),
                 QStringLiteral("2023-11-14T22:18:20+00:00"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.routine_scan_thread, 5000);

        // Switched off, the timer stops.
        w.network_scan_interval_seconds = 0;
        w.configure_routine_network_scans();
        QVERIFY(!w.routine_scan_timer->isActive());
    }

    void closeDuringARoutineScanEndsPromptly()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.apply_lab_scan(Json{{"name", "LOCAL"},
                              {"scan_input", "127.0.0.1-127.0.0.40"},
                              {"port", closed_local_port()},
                              {"devices", Json::array()},
                              {"found_device_ids", Json::array()}});
        w.start_routine_network_scan();
        QVERIFY(w.routine_scan_thread);
        w.close();
        QVERIFY(!w.routine_scan_thread || !w.routine_scan_thread->isRunning());
        QVERIFY(log_has(w, QStringLiteral("Application shutting down safely...")));
    }

    void preferredPortAndTimeoutSurviveConnectionSettings()
    {
        MainWindowFixture fixture;
        {
            MainWindow& w = fixture.build();
            Json prefs = w.tab_settings->values();
            prefs["default_port"] = 9555;
            prefs["scan_timeout_ms"] = 1500;
            w.save_monitor_preferences(prefs);
            w.apply_tcp_settings(w.tab_conn->settings_dict(), true);
            QCOMPARE(w.tcp_settings["agent_port"], Json(9555));
            QCOMPARE(w.tcp_settings["scan_timeout_ms"], Json(1500));
        }
        MainWindow& again = fixture.build();
        QCOMPARE(again.tcp_settings["agent_port"], Json(9555));
        QCOMPARE(again.tcp_settings["scan_timeout_ms"], Json(1500));
        again.apply_tcp_settings(again.tab_conn->settings_dict(), false);
        QCOMPARE(again.tcp_settings["agent_port"], Json(9555));
    }

    void updateQuestionsAndAddresses()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        // Nothing selected: the question comes first, and No sends nothing.
        w.update_selected_or_all_agents();
        w.check_updates_for_selected_or_all();
        QCOMPARE(shown_kinds(fixture.prompter),
                 (std::vector<std::string>{"confirm:Update All Agents", "confirm:Check All Agents"}));
        QCOMPARE(fixture.prompter.shown[0].text, std::string("Send the update command to all connected agents?"));
        QVERIFY(!log_starts(w, QStringLiteral("SENT")));

        fixture.prompter.shown.clear();
        Json policy = w.get_current_config_dict();
        policy["Updates"] = Json{{"version_url", "ftp://updates.example/manifest.json"}, {"app_url", ""}};
        w.load_config_file(std::nullopt, policy);
        w.push_update_config_to_selected_or_all();
        policy["Updates"] = Json{{"version_url", " HTTPS://updates.example/m.json"}, {"app_url", "http://x/setup.exe"}};
        w.load_config_file(std::nullopt, policy);
        w.push_update_config_to_selected_or_all();
        policy["Updates"] = Json{{"version_url", "https://updates.example/m.json"}, {"app_url", ""}};
        w.load_config_file(std::nullopt, policy);
        // A loaded empty address leaves the field as it was; the user empties it.
        w.tab_conf->update_app_url_input->clear();
        w.push_update_config_to_selected_or_all();
        QCOMPARE(shown_kinds(fixture.prompter), (std::vector<std::string>{"warning:Invalid URL", "warning:Invalid URL",
                                                                          "confirm:Push Update Config"}));
        QVERIFY(fixture.prompter.shown[0].text.find("manifest") != std::string::npos);
        QVERIFY(fixture.prompter.shown[1].text.find("fallback installer") != std::string::npos);

        // With PCs selected there is no question.
        fixture.prompter.shown.clear();
        select_pcs(w, {"PC-1"});
        w.check_updates_for_selected_or_all();
        QVERIFY(fixture.prompter.shown.empty());
        QVERIFY(MainWindow::_looks_like_http_url(QStringLiteral("  https://a")));
        QVERIFY(!MainWindow::_looks_like_http_url(QStringLiteral("http://a")));
    }

    void powerQuestions()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.reboot_selected_devices();
        QCOMPARE(shown_kinds(fixture.prompter), (std::vector<std::string>{"information:No PCs Selected"}));
        select_pcs(w, {"PC-1", "PC-2", "PC-3", "PC-4", "PC-5", "PC-6"});
        fixture.prompter.shown.clear();
        w.reboot_selected_devices();
        w.shutdown_selected_devices();
        QCOMPARE(shown_kinds(fixture.prompter),
                 (std::vector<std::string>{"confirm:Reboot Selected PCs", "confirm:Shut Down Selected PCs"}));
        QCOMPARE(fixture.prompter.shown[0].text,
                 std::string(
                     "Reboot 6 selected PC(s)?\n\nPC-1, PC-2, PC-3, PC-4 and 2 more\n\nUsers may lose unsaved work."));
        // Refused: nothing logged as scheduled.
        QVERIFY(!log_starts(w, QStringLiteral("REBOOT")));
        QVERIFY(!log_starts(w, QStringLiteral("SHUTDOWN")));
    }

    void deletionAsksUnlessADryRun()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const Json request{{"target_mode", "all"},     {"roots", Json{"D:\\Data", "E:\\Temp"}},
                           {"targets", Json::array()}, {"file_name", "report.docx"},
                           {"dry_run", false},         {"admin_pin", "4321"}};
        w.delete_files(request);
        QCOMPARE(shown_kinds(fixture.prompter), (std::vector<std::string>{"confirm:Confirm File Deletion"}));
        QCOMPARE(
            fixture.prompter.shown[0].text,
            std::string("This will delete files on ALL.\n\nTargets:\nreport.docx in D:\\Data, E:\\Temp\n\nContinue?"));
        QVERIFY(log_has(w, QStringLiteral("DELETE cancelled before sending command")));

        Json dry = request;
        dry["dry_run"] = true;
        fixture.prompter.shown.clear();
        w.delete_files(dry);
        QVERIFY(fixture.prompter.shown.empty());
        // The PIN is never written to the log.
        for (const QString& line : log_lines(w))
            QVERIFY(!line.contains(QStringLiteral("4321")));
    }

    void distributionRefusesTooLargeAndEmpty()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const QString a = fixture.path("a.bin");
        const QString b = fixture.path("b.bin");
        for (const QString& p : {a, b}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(400000, 'x'));
        }
        w.distribute_files(Json{{"target_mode", "all"},
                                {"source_paths", Json{a.toStdString(), b.toStdString()}},
                                {"destination_dir", ""},
                                {"replace_existing", false}});
        w.distribute_files(
            Json{{"target_mode", "all"}, {"source_paths", Json{fixture.path("missing.txt").toStdString()}}});
        QCOMPARE(shown_kinds(fixture.prompter),
                 (std::vector<std::string>{"warning:Distribution Too Large", "information:No Files"}));
        QCOMPARE(fixture.prompter.shown[0].text,
                 std::string("Selected files are too large for this first JSON-based distribution. Choose smaller "
                             "files, or we can add chunked server-to-agent transfer next."));
        QCOMPARE(fixture.prompter.shown[1].text, std::string("Choose at least one readable file or folder."));
    }

    void collectionSetsTheReceiversFolder()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        FileReceiver& receiver = w.tcp_server()->worker()->dispatcher().file_receiver();
        const QString folder = fixture.path("collected");
        w.collect_files(Json{{"target_mode", "all"}, {"mode", "paths"}, {"server_save_dir", folder.toStdString()}});
        QCOMPARE(QString::fromStdString(receiver.collection_dir().string()), folder);
        w.collect_files(Json{{"target_mode", "all"}, {"mode", "paths"}, {"server_save_dir", ""}});
        QCOMPARE(receiver.collection_dir(), receiver.base_folder() / "collected_files");

        // Request files: no selection, no collection.
        w.request_files_from_selected();
        QCOMPARE(shown_kinds(fixture.prompter), (std::vector<std::string>{"information:No PCs Selected"}));
    }

    void screenViewerIsReusedAndForgottenWhenClosed()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.latest_screenshots["PC-1"] = Json{{"path", fixture.path("shot.png").toStdString()}, {"time", "10:00:00"}};
        w.open_screen_viewer(QStringLiteral("PC-1"));
        QCOMPARE(w.screen_viewers.size(), std::size_t(1));
        QPointer<ScreenViewerWindow> first = w.screen_viewers.at("PC-1");
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->time_label->text(), QStringLiteral("10:00:00"));
        w.open_screen_viewer(QStringLiteral("PC-1"));
        QCOMPARE(w.screen_viewers.size(), std::size_t(1));
        QCOMPARE(w.screen_viewers.at("PC-1").data(), first.data());
        first->close();
        QTRY_VERIFY(first.isNull());
        QVERIFY(w.screen_viewers.empty());
    }

    void windowWithAnOpenScreenViewerIsDestroyedCleanly()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.open_screen_viewer(QStringLiteral("PC-1"));
        QPointer<ScreenViewerWindow> viewer = w.screen_viewers.at("PC-1");
        QVERIFY(viewer && viewer->isVisible());
        // The viewer goes with the window, and its end must not reach the window's gone members.
        fixture.window.reset();
        QVERIFY(viewer.isNull());
    }

    void labsPageScreenshot()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.apply_lab_scan(scan("LAB1",
                              {device("id-1", "LAB1-PC01", "10.0.5.11"), device("id-2", "LAB1-PC02", "10.0.5.12"),
                               device("id-3", "LAB1-PC03", "10.0.5.13")},
                              {"id-1", "id-2", "id-3"}));
        w.refresh_device_map();
        test::show_at(&w, 1280, 800);
        test::settle();
        test::save_screenshot(&w, QStringLiteral("main_window_labs_saved_lab"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestMainWindowLabs)
#include "tst_main_window_labs.moc"
