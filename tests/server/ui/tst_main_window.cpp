#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "protocol/json_text.h"
#include "server/app/monitor_preferences.h"
#include "server/config/monitor_store.h"
#include "server/config/tcp_settings.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;
using tarnwick::test::ScopedEnv;

using tarnwick::test::log_lines;

namespace {

const char* const TOKEN = "lab-token-for-tests-5521";

QStringList tab_texts(const QTabBar* bar)
{
    QStringList texts;
    for (int i = 0; i < bar->count(); ++i)
        texts << bar->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
    return texts;
}

bool log_has(const MainWindow& window, const QString& prefix)
{
    const QStringList lines = log_lines(window);
    return std::any_of(lines.begin(), lines.end(), [&prefix](const QString& l) { return l.startsWith(prefix); });
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

Json lab(std::initializer_list<const char*> ids)
{
    Json list = Json::array();
    for (const char* id : ids)
        list.push_back(id);
    return Json{{"device_ids", list}};
}

QByteArray bundle_bytes(const Json& document)
{
    return QByteArray::fromStdString(protocol::to_indented_text(document));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void firstStartShowsHomeMaximisedWithItsFrame()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        QCOMPARE(w.tabs->count(), 10);
        QCOMPARE(w.tabs->currentIndex(), int(MainWindow::HOME));
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        QVERIFY(w.tabs->tabBar()->isHidden());
        QVERIFY(w.windowTitle().startsWith(QStringLiteral("Tarnwick Monitor TCP v")));
        QCOMPARE(w.windowTitle(), w.base_window_title);
        QCOMPARE(w.section_title->text(), QStringLiteral("Overview"));
        QVERIFY(w.section_tabs->isHidden());
        QCOMPARE(w.sidebar_connection->text(), QStringLiteral("● TCP Offline"));
        QCOMPARE(w.sidebar_connection->property("online").toBool(), false);
        QCOMPARE(w.sidebar_version->text(), QStringLiteral("Version ") + w.app_version);
        QCOMPARE(w.navigation_sidebar->count(), 5);
        QVERIFY(w.session_banner->isHidden());
        QVERIFY(w.incident_banner->isHidden());
        // The ready banner of the last construction step.
        QCOMPARE(w.operation_title_lbl->text(), QStringLiteral("Monitor ready"));
        QVERIFY(w.operation_hide_timer->isActive());
        QVERIFY(w.session_authority_timer->isActive());
        QCOMPARE(w.session_authority_timer->interval(), 1000);
        QVERIFY(!w.timer->isActive());
        QVERIFY(
            log_has(w, QStringLiteral("Initialized factory config at: ") + fixture.path("config/default_config.json")));
        QVERIFY(QFile::exists(fixture.path("config/default_config.json")));

        QStringList menus;
        for (QAction* a : w.menu_bar->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"Labs", "Session", "Control", "View", "Help"}));
        QVERIFY(w.help_menu->actions().isEmpty());
        QVERIFY(!w.rescan_lab_action->isEnabled());
        QVERIFY(!w.delete_lab_action->isEnabled());

        // A second start finds the policy file it made.
        MainWindow& again = fixture.build();
        QVERIFY(log_has(again, QStringLiteral("Project config detected: ")));
    }

    void sidebarSectionsReachTheirPages_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("overview") << 0 << int(MainWindow::HOME) << "Overview" << QStringList{"Dashboard"};
        QTest::newRow("devices") << 1 << int(MainWindow::LABS) << "Devices" << QStringList{"Device map", "Controls"};
        QTest::newRow("files") << 2 << int(MainWindow::COLLECT) << "Files" << QStringList{"Files"};
        QTest::newRow("sessions") << 3 << int(MainWindow::SESSION) << "Sessions"
                                  << QStringList{"Sessions & attendance", "Messages & content"};
        QTest::newRow("settings") << 4 << int(MainWindow::CONFIG) << "Settings"
                                  << QStringList{"Policies", "Applied rules", "Connections", "Application"};
    }
    void sidebarSectionsReachTheirPages()
    {
        QFETCH(int, row);
        QFETCH(int, page);
        QFETCH(QString, title);
        QFETCH(QStringList, tabs);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        if (row == 0)
            w.navigation_sidebar->setCurrentRow(1);
        w.navigation_sidebar->setCurrentRow(row);
        QCOMPARE(w.tabs->currentIndex(), page);
        QCOMPARE(w.section_title->text(), title);
        QCOMPARE(tab_texts(w.section_tabs), tabs);
        QCOMPARE(w.section_tabs->isHidden(), tabs.size() == 1);
        QCOMPARE(w.section_tabs->currentIndex(), 0);

        // Every tab of the section reaches its own page and keeps the sidebar on the section.
        const auto& section = w.navigation_sections[static_cast<std::size_t>(row)];
        for (int t = 0; t < w.section_tabs->count(); ++t) {
            w.section_tabs->setCurrentIndex(t);
            QCOMPARE(w.current_page(), section.pages[static_cast<std::size_t>(t)].page);
            QCOMPARE(w.navigation_sidebar->currentRow(), row);
            QCOMPARE(w.section_tabs->currentIndex(), t);
            QCOMPARE(w.section_title->text(), title);
        }
    }

    void viewMenuReachesEveryPage_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("tab");
        QTest::newRow("dashboard") << 0 << "Dashboard" << int(MainWindow::HOME) << 0 << "Dashboard";
        QTest::newRow("labs") << 1 << "Labs" << int(MainWindow::LABS) << 1 << "Device map";
        QTest::newRow("sessions") << 2 << "Sessions" << int(MainWindow::SESSION) << 3 << "Sessions & attendance";
        QTest::newRow("control") << 3 << "Control" << int(MainWindow::CONTROL) << 1 << "Controls";
        QTest::newRow("policies") << 4 << "Policies" << int(MainWindow::CONFIG) << 4 << "Policies";
        QTest::newRow("applied") << 5 << "Applied rules" << int(MainWindow::APPLIED_RULES) << 4 << "Applied rules";
        QTest::newRow("collect") << 6 << "File collection" << int(MainWindow::COLLECT) << 2 << "Files";
        QTest::newRow("status") << 7 << "Status content" << int(MainWindow::STATUS) << 3 << "Messages & content";
        QTest::newRow("connection") << 8 << "Connection settings" << int(MainWindow::CONNECTION) << 4 << "Connections";
        QTest::newRow("settings") << 9 << "Settings" << int(MainWindow::SETTINGS) << 4 << "Application";
    }
    void viewMenuReachesEveryPage()
    {
        QFETCH(int, entry);
        QFETCH(QString, text);
        QFETCH(int, page);
        QFETCH(int, row);
        QFETCH(QString, tab);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        // Start elsewhere, so that every entry has to move.
        w.show_page(entry == 3 ? MainWindow::SETTINGS : MainWindow::CONTROL);
        const QList<QAction*> entries = w.view_menu->actions();
        QCOMPARE(entries.size(), 10);
        QCOMPARE(entries[entry]->text(), text);
        entries[entry]->trigger();
        QCOMPARE(w.tabs->currentIndex(), page);
        QCOMPARE(w.navigation_sidebar->currentRow(), row);
        QCOMPARE(tab_texts(w.section_tabs).at(w.section_tabs->currentIndex()), tab);
        QCOMPARE(w.section_title->text(), w.navigation_sections[static_cast<std::size_t>(row)].label);
    }

    void aSectionRemembersItsLastPage()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.navigation_sidebar->setCurrentRow(1);
        w.section_tabs->setCurrentIndex(1);
        QCOMPARE(w.tabs->currentIndex(), int(MainWindow::CONTROL));
        w.navigation_sidebar->setCurrentRow(0);
        QCOMPARE(w.tabs->currentIndex(), int(MainWindow::HOME));
        w.navigation_sidebar->setCurrentRow(1);
        QCOMPARE(w.tabs->currentIndex(), int(MainWindow::CONTROL));
        QCOMPARE(w.section_tabs->tabText(w.section_tabs->currentIndex()), QStringLiteral("Controls"));
    }

    void storedPageIndexIsRestoredOnlyWhenValid_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("page");
        QTest::newRow("session") << "3" << int(MainWindow::SESSION);
        QTest::newRow("last") << "9" << int(MainWindow::SETTINGS);
        QTest::newRow("too-high") << "10" << int(MainWindow::HOME);
        QTest::newRow("negative") << "-1" << int(MainWindow::HOME);
        QTest::newRow("not-a-number") << "three" << int(MainWindow::HOME);
        QTest::newRow("fraction") << "2.5" << int(MainWindow::HOME);
    }
    void storedPageIndexIsRestoredOnlyWhenValid()
    {
        QFETCH(QString, stored);
        QFETCH(int, page);
        MainWindowFixture fixture;
        fixture.build().settings->setValue(QString::fromLatin1(WINDOW_TAB_INDEX_KEY), stored);
        MainWindow& w = fixture.build();
        QCOMPARE(w.tabs->currentIndex(), page);
        QCOMPARE(w.section_title->text(),
                 w.navigation_sections[static_cast<std::size_t>(w.navigation_sidebar->currentRow())].label);
    }

    void closingStoresThePageAndGeometryForTheNextStart()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.setWindowState(Qt::WindowNoState);
        // Smaller than the test screen (800x800), so the next start takes the geometry as it is.
        QVERIFY(tarnwick::test::show_at(&w, 780, 560));
        const QSize size = w.size();
        w.show_page(MainWindow::APPLIED_RULES);
        QVERIFY(w.close());
        MainWindow& again = fixture.build();
        QCOMPARE(again.tabs->currentIndex(), int(MainWindow::APPLIED_RULES));
        QCOMPARE(again.section_title->text(), QStringLiteral("Settings"));
        QVERIFY(!(again.windowState() & Qt::WindowMaximized));
        QCOMPARE(again.size(), size);
    }

    void closeStopsTheTransportAndStoresWhatThePagesHold()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.toggle_conn();
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.sidebar_connection->text(), QStringLiteral("● TCP Ready"), 5000);
        QVERIFY(w.timer->isActive());

        // Typed but never saved with SAVE SETTINGS.
        w.tab_conn->host_input->setText(QStringLiteral("127.0.0.1"));
        w.tab_conn->port_input->setText(QStringLiteral("9123"));
        w.saved_labs = Json{{"LAB1", lab({"LAB1-PC1"})}};
        QVERIFY(w.close());

        QVERIFY(!w.transport_running());
        QCOMPARE(log_lines(w).last(), QStringLiteral("Application shutting down safely..."));
        MonitorStore store(fixture.path("monitor.db"), true, CredentialProtector(fixture.secret_store));
        const Json tcp = load_tcp_settings(store);
        QCOMPARE(tcp["host"].get<std::string>(), std::string("127.0.0.1"));
        QCOMPARE(tcp["port"].get<int>(), 9123);
        QCOMPARE(store.load_labs(), (Json{{"LAB1", lab({"LAB1-PC1"})}}));
        // The settings page's values are stored with sorted keys.
        const std::string prefs = store.value(QString::fromLatin1(PREFERENCES_KEY)).toString().toStdString();
        QCOMPARE(prefs, preferences_store_text(w.tab_settings->values()));
    }

    void theLogKeepsTheNewest300Lines()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        for (int i = 1; i <= 301; ++i)
            w.append_log(QStringLiteral("line %1").arg(i));
        const QStringList lines = log_lines(w);
        QCOMPARE(lines.size(), 300);
        QCOMPARE(lines.first(), QStringLiteral("line 2"));
        QCOMPARE(lines.last(), QStringLiteral("line 301"));
        // The trimmed line is gone, not kept in an undo history that agents could grow.
        QCOMPARE(w.tab_ctrl->log_console->document()->availableUndoSteps(), 0);
        QCOMPARE(w.tab_home->recent_events->count(), 20);
        QCOMPARE(w.tab_home->recent_events->item(0)->text(), QStringLiteral("line 301"));
        QCOMPARE(w.tab_home->recent_events->item(19)->text(), QStringLiteral("line 282"));
    }

    void logLinesStayPlainText()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.append_log("REPLY FAILED [<b>PC1</b>]: two\nlines");
        const QString last = log_lines(w).last();
        QVERIFY(last.startsWith(QStringLiteral("REPLY FAILED [<b>PC1</b>]: two")));
        QVERIFY(last.endsWith(QStringLiteral("lines")));
    }

    void operationBannerColoursByLevel_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("border");
        QTest::addColumn<QString>("title");
        QTest::newRow("info") << "info"
                              << "#E8F2FF"
                              << "#9EC5FE"
                              << "#0F4C81";
        QTest::newRow("success") << "success"
                                 << "#ECFDF3"
                                 << "#ABEFC6"
                                 << "#067647";
        QTest::newRow("warning") << "warning"
                                 << "#FFF7E6"
                                 << "#FEDF89"
                                 << "#B26A00";
        QTest::newRow("error") << "error"
                               << "#FEF3F2"
                               << "#FDA29B"
                               << "#B42318";
        QTest::newRow("other-is-info") << "notice"
                                       << "#E8F2FF"
                                       << "#9EC5FE"
                                       << "#0F4C81";
    }
    void operationBannerColoursByLevel()
    {
        QFETCH(QString, level);
        QFETCH(QString, background);
        QFETCH(QString, border);
        QFETCH(QString, title);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.show_operation(QStringLiteral("Lock sent"), QStringLiteral("3 PCs"), level, 0);
        QVERIFY(!w.operation_banner->isHidden());
        QCOMPARE(w.operation_title_lbl->text(), QStringLiteral("Lock sent"));
        QCOMPARE(w.operation_detail_lbl->text(), QStringLiteral("3 PCs"));
        QVERIFY(w.operation_banner->styleSheet().contains(QStringLiteral("background: ") + background));
        QVERIFY(w.operation_banner->styleSheet().contains(QStringLiteral("border: 1px solid ") + border));
        QVERIFY(w.operation_banner->styleSheet().contains(QStringLiteral("border-radius: 6px")));
        QVERIFY(w.operation_title_lbl->styleSheet().contains(QStringLiteral("color: ") + title));
        QVERIFY(w.operation_detail_lbl->styleSheet().contains(QStringLiteral("color: #334155")));
        QVERIFY(!w.operation_hide_timer->isActive());
        QTest::mouseClick(w.operation_hide_btn, Qt::LeftButton);
        QVERIFY(w.operation_banner->isHidden());
    }

    void aTimedBannerHidesAndAnUntimedOneStays()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.show_operation(QStringLiteral("Settings saved"), QString(), QStringLiteral("success"), 1800);
        QCOMPARE(w.operation_hide_timer->interval(), 1800);
        QVERIFY(w.operation_hide_timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(w.operation_banner->isHidden(), 5000);

        w.show_operation(QStringLiteral("First"), QString(), QStringLiteral("info"), 1800);
        w.show_operation(QStringLiteral("Second"), QString(), QStringLiteral("info"), 0);
        // The untimed banner cancelled the pending hide.
        QVERIFY(!w.operation_hide_timer->isActive());
        QVERIFY(!w.operation_banner->isHidden());
        QCOMPARE(w.operation_title_lbl->text(), QStringLiteral("Second"));
        w.hide_operation();
        QVERIFY(w.operation_banner->isHidden());
    }

    void dashboardCountsComeFromTheDeviceRecords()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        DashboardCounts c = w.dashboard_counts();
        QCOMPARE(std::vector<long long>({c.online, c.offline, c.incidents, c.locked, c.sessions, c.labs}),
                 std::vector<long long>({0, 0, 0, 0, 0, 0}));

        DeviceRecords& r = w.records();
        r.upsert_device("LAB1-PC1", Json{{"blockscreen_visible", true}});
        r.upsert_device("LAB1-PC2", Json::object());
        r.set_online("LAB1-PC2", false);
        r.set_incident("LAB1-PC2", Json{{"kind", "usb"}});
        r.upsert_device("PC3", Json{{"session", {{"active", true}}}});
        r.upsert_device("PC4", Json{{"room", "Library"}});
        r.upsert_device("PC5", Json{{"session", {{"active", true}}}});
        r.set_online("PC5", false);
        c = w.dashboard_counts();
        QCOMPARE(std::vector<long long>({c.online, c.offline, c.incidents, c.locked, c.sessions, c.labs}),
                 std::vector<long long>({3, 2, 1, 1, 1, 3}));
        w.update_dashboard();
        QCOMPARE(w.tab_home->metric_labels.value(QStringLiteral("online"))->text(), QStringLiteral("3"));
        QCOMPARE(w.tab_home->metric_labels.value(QStringLiteral("labs"))->text(), QStringLiteral("3"));
    }

    void dashboardCardsOpenTheirPage_data()
    {
        QTest::addColumn<QString>("metric");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("filter");
        QTest::newRow("online") << "online" << int(MainWindow::LABS) << "online";
        QTest::newRow("offline") << "offline" << int(MainWindow::LABS) << "offline";
        QTest::newRow("incidents") << "incidents" << int(MainWindow::LABS) << "incident";
        QTest::newRow("locked") << "locked" << int(MainWindow::LABS) << "locked";
        QTest::newRow("labs") << "labs" << int(MainWindow::LABS) << "all";
        QTest::newRow("sessions-leave-filter") << "sessions" << int(MainWindow::SESSION) << "offline";
    }
    void dashboardCardsOpenTheirPage()
    {
        QFETCH(QString, metric);
        QFETCH(int, page);
        QFETCH(QString, filter);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.tab_map->set_status_filter(QStringLiteral("offline"));
        w.device_map_refresh_timer->stop();
        emit w.tab_home->metric_requested(metric);
        QCOMPARE(w.tabs->currentIndex(), page);
        QCOMPARE(w.tab_map->selected_status(), filter);
        QCOMPARE(w.device_map_refresh_timer->isActive(), metric != QLatin1String("sessions"));
    }

    void preferencesLoadAppliesAndSaves()
    {
        MainWindowFixture fixture;
        {
            MainWindow& w = fixture.build();
            // Nothing stored: the defaults, with the name from the TCP settings.
            const Json shown = w.tab_settings->values();
            QCOMPARE(QString::fromStdString(shown["monitor_name"].get<std::string>()), default_monitor_name());
            QCOMPARE(shown["default_port"].get<int>(), 9001);
            QCOMPARE(shown["offline_timeout_seconds"].get<int>(), 45);
            QCOMPARE(w.offline_timeout_ms, 45000LL);
            QVERIFY(!w.routine_scan_timer->isActive());

            Json prefs = shown;
            prefs["offline_timeout_seconds"] = 5;
            prefs["network_scan_interval_seconds"] = 300;
            prefs["default_port"] = 9101;
            prefs["device_view"] = "list";
            emit w.tab_settings->save_requested(prefs);
            QCOMPARE(w.offline_timeout_ms, 5000LL);
            QCOMPARE(w.network_scan_interval_seconds, 300LL);
            QVERIFY(w.routine_scan_timer->isActive());
            QCOMPARE(w.tcp_settings["agent_port"].get<int>(), 9101);
            QCOMPARE(w.operation_title_lbl->text(), QStringLiteral("Settings saved"));
            QCOMPARE(w.operation_detail_lbl->text(), QStringLiteral("Monitor preferences were updated."));
            QCOMPARE(w.settings->value(QString::fromLatin1(PREFERENCES_KEY)).toString().toStdString(),
                     preferences_store_text(prefs));
        }
        // Read back at the next start; a broken stored text falls back to the defaults.
        MainWindow& again = fixture.build();
        QCOMPARE(again.offline_timeout_ms, 5000LL);
        QCOMPARE(again.tab_settings->values()["device_view"].get<std::string>(), std::string("list"));
        again.settings->setValue(QString::fromLatin1(PREFERENCES_KEY), QStringLiteral("{not json"));
        MainWindow& third = fixture.build();
        QCOMPARE(third.offline_timeout_ms, 45000LL);
        QCOMPARE(third.tab_settings->values()["default_port"].get<int>(), 9001);
    }

    void themeAndDensityStyleTheApplication()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const QString dark = QString::fromUtf8(read_file(w.program_dir() + QStringLiteral("/styles/styles.qss")));
        const QString light =
            QString::fromUtf8(read_file(w.program_dir() + QStringLiteral("/styles/light_styles.qss")));
        QVERIFY(!dark.isEmpty());
        QVERIFY(!light.isEmpty());
        QCOMPARE(qApp->styleSheet(), light);
        w.apply_theme(QStringLiteral("dark"));
        QCOMPARE(qApp->styleSheet(), dark);
        w.apply_density(QStringLiteral("compact"));
        QCOMPARE(qApp->styleSheet(), dark + QLatin1Char('\n') + QString::fromLatin1(COMPACT_DENSITY_RULE));
        w.apply_theme(QStringLiteral("system"));
        QCOMPARE(qApp->styleSheet(), light);

        // Without its file the theme keeps the sheet in use and says why.
        fixture.adjust = [&fixture](MainWindowOptions& o) { o.program_dir = fixture.path("no-program"); };
        MainWindow& bare = fixture.build();
        QVERIFY(log_has(bare, QStringLiteral("Theme could not be loaded: ")));
        QCOMPARE(qApp->styleSheet(), light);
        fixture.adjust = {};
    }

    void exportsAndDiagnosticsNeverCarryTheToken()
    {
        MainWindowFixture fixture;
        ScopedEnv token("TARNWICK_TCP_AUTH_TOKEN", TOKEN);
        MainWindow& w = fixture.build();
        QCOMPARE(w.tcp_settings["auth_token"].get<std::string>(), std::string(TOKEN));
        w.saved_labs = Json{{"LAB1", lab({"LAB1-PC1", "LAB1-PC2"})}};
        w.records().upsert_device("LAB1-PC1", Json::object());

        const QString connections = fixture.path("out/connections.json");
        const QString rules = fixture.path("out/rules.json");
        const QString diagnostics = fixture.path("out/diagnostics.json");
        QVERIFY(QDir().mkpath(fixture.path("out")));
        fixture.bundles.save_answers = {connections.toStdString(), rules.toStdString(), diagnostics.toStdString()};
        emit w.tab_settings->connections_export_requested();
        emit w.tab_settings->rules_export_requested();
        emit w.tab_settings->diagnostics_requested();

        QCOMPARE(fixture.bundles.asked.size(), std::size_t(3));
        QCOMPARE(fixture.bundles.asked[0].title, std::string("Export PC Connections"));
        QCOMPARE(fixture.bundles.asked[0].detail, std::string("tarnwick-pc-connections.json"));
        QCOMPARE(fixture.bundles.asked[1].title, std::string("Export Policies & Rules"));
        QCOMPARE(fixture.bundles.asked[1].detail, std::string("tarnwick-policy-rules.json"));
        QCOMPARE(fixture.bundles.asked[2].title, std::string("Export Diagnostics"));
        QCOMPARE(fixture.bundles.asked[2].detail, std::string("tarnwick-diagnostics.json"));
        QVERIFY(log_has(w, QStringLiteral("PC connections exported to ") + connections));
        QVERIFY(log_has(w, QStringLiteral("Policies and rules exported to ") + rules));
        QCOMPARE(fixture.prompter.shown.size(), std::size_t(2));
        QCOMPARE(fixture.prompter.shown[0].title, std::string("Connections Exported"));
        QCOMPARE(fixture.prompter.shown[1].title, std::string("Rules Exported"));

        for (const QString& path : {connections, rules, diagnostics}) {
            const QByteArray bytes = read_file(path);
            QVERIFY2(!bytes.isEmpty(), qPrintable(path));
            QVERIFY2(!bytes.contains(TOKEN), qPrintable(path));
            QVERIFY2(!bytes.contains("auth_token"), qPrintable(path));
        }
        const Json bundle = protocol::parse_json_text(read_file(connections).toStdString());
        QCOMPARE(bundle["labs"], w.saved_labs);
        QCOMPARE(bundle["connectivity"]["default_pc_port"].get<int>(), 9001);
        const Json report = protocol::parse_json_text(read_file(diagnostics).toStdString());
        QCOMPARE(report["saved_labs"].get<int>(), 1);
        QCOMPARE(report["known_devices"].get<int>(), 1);
        QCOMPARE(report["tcp_running"].get<bool>(), false);
        QVERIFY(report["tcp"].contains("agent_port"));
        QVERIFY(report["tcp"].contains("monitor_id"));
        const Json policy = protocol::parse_json_text(read_file(rules).toStdString());
        QCOMPARE(policy["policies"], w.get_current_config_dict());
    }

    void aFailedExportIsReported()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fixture.bundles.save_answers = {fixture.path("missing/folder/c.json").toStdString(),
                                        fixture.path("missing/folder/d.json").toStdString()};
        w.export_pc_connections();
        w.export_monitor_diagnostics();
        QCOMPARE(fixture.prompter.shown.size(), std::size_t(2));
        QCOMPARE(fixture.prompter.shown[0].title, std::string("Export Failed"));
        QCOMPARE(fixture.prompter.shown[1].title, std::string("Diagnostics Export Failed"));
    }

    void refusedImportsChangeNothing_data()
    {
        QTest::addColumn<bool>("connections");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("title");
        const Json good_labs{{"NEW", lab({"x"})}};
        QTest::newRow("connections-version-2")
            << true << bundle_bytes(Json{{"format", "tarnwick-pc-connections"}, {"version", 2}, {"labs", good_labs}})
            << "Unsupported Connections";
        QTest::newRow("connections-given-rules")
            << true
            << bundle_bytes(Json{{"format", "tarnwick-policy-rules"}, {"version", 1}, {"policies", Json::object()}})
            << "Unsupported Connections";
        QTest::newRow("connections-labs-list") << true
                                               << bundle_bytes(Json{{"format", "tarnwick-pc-connections"},
                                                                    {"version", 1},
                                                                    {"labs", Json::array()},
                                                                    {"connectivity", {{"default_pc_port", 9555}}}})
                                               << "Invalid Connections";
        QTest::newRow("connections-not-json") << true << QByteArray("{\"format\": ") << "Import Failed";
        QTest::newRow("connections-top-level-list") << true << QByteArray("[1, 2]") << "Unsupported Connections";
        QTest::newRow("rules-given-connections")
            << false << bundle_bytes(Json{{"format", "tarnwick-pc-connections"}, {"version", 1}, {"labs", good_labs}})
            << "Unsupported Rules";
        QTest::newRow("rules-without-policies")
            << false << bundle_bytes(Json{{"format", "tarnwick-policy-rules"}, {"version", 1}}) << "Invalid Rules";
        QTest::newRow("rules-version-0") << false
                                         << bundle_bytes(
                                                Json{{"format", "tarnwick-policy-rules"}, {"policies", Json::object()}})
                                         << "Unsupported Rules";
    }
    void refusedImportsChangeNothing()
    {
        QFETCH(bool, connections);
        QFETCH(QByteArray, file);
        QFETCH(QString, title);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.saved_labs = Json{{"OLD", lab({"a"})}};
        w.save_lab_definitions();
        const Json policy_before = w.get_current_config_dict();
        const QVariant prefs_before = w.settings->value(QString::fromLatin1(PREFERENCES_KEY));
        const Json tcp_before = w.tcp_settings;

        const QString path = fixture.path("import.json");
        write_file(path, file);
        fixture.bundles.open_answers = {path.toStdString()};
        fixture.bundles.merge_answers = {MergeChoice::merge};
        if (connections)
            emit w.tab_settings->connections_import_requested();
        else
            emit w.tab_settings->rules_import_requested();

        QCOMPARE(fixture.prompter.shown.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(fixture.prompter.shown[0].title), title);
        // Refused before the merge question, and nothing moved.
        QCOMPARE(fixture.bundles.asked.size(), std::size_t(1));
        QCOMPARE(w.saved_labs, (Json{{"OLD", lab({"a"})}}));
        QCOMPARE(w.settings->load_labs(), (Json{{"OLD", lab({"a"})}}));
        QCOMPARE(w.get_current_config_dict(), policy_before);
        QCOMPARE(w.settings->value(QString::fromLatin1(PREFERENCES_KEY)), prefs_before);
        QCOMPARE(w.tcp_settings, tcp_before);
    }

    void connectionsImportMergesReplacesOrCancels_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<Json>("labs");
        QTest::newRow("merge") << int(MergeChoice::merge)
                               << Json{{"OLD", lab({"a"})}, {"SAME", lab({"new"})}, {"NEW", lab({"x", "y"})}};
        QTest::newRow("replace") << int(MergeChoice::replace) << Json{{"SAME", lab({"new"})}, {"NEW", lab({"x", "y"})}};
        QTest::newRow("cancel") << int(MergeChoice::cancel) << Json{{"OLD", lab({"a"})}, {"SAME", lab({"old"})}};
    }
    void connectionsImportMergesReplacesOrCancels()
    {
        QFETCH(int, choice);
        QFETCH(Json, labs);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.saved_labs = Json{{"OLD", lab({"a"})}, {"SAME", lab({"old"})}};
        w.save_lab_definitions();
        const QString path = fixture.path("import.json");
        write_file(path, bundle_bytes(Json{{"format", "tarnwick-pc-connections"},
                                           {"version", 1},
                                           {"connectivity", {{"default_pc_port", 9444}, {"scan_timeout_ms", 0}}},
                                           {"labs", {{"SAME", lab({"new"})}, {"NEW", lab({"x", "y"})}}}}));
        fixture.bundles.open_answers = {path.toStdString()};
        fixture.bundles.merge_answers = {static_cast<MergeChoice>(choice)};
        w.import_pc_connections();

        QCOMPARE(fixture.bundles.asked.back().title, std::string("Import PC Connections"));
        QCOMPARE(
            fixture.bundles.asked.back().detail,
            std::string("Merge imported labs with existing labs?\n\nChoose No to replace existing saved connections."));
        // The labs are kept and stored with their names sorted.
        QCOMPARE(nlohmann::json(w.saved_labs), nlohmann::json(labs));
        QCOMPARE(nlohmann::json(w.settings->load_labs()), nlohmann::json(labs));
        const bool cancelled = choice == int(MergeChoice::cancel);
        QCOMPARE(w.tab_settings->values()["default_port"].get<int>(), cancelled ? 9001 : 9444);
        QCOMPARE(w.tab_settings->values()["scan_timeout_ms"].get<int>(), 800);
        if (!cancelled) {
            QCOMPARE(fixture.prompter.shown.back().title, std::string("Connections Imported"));
            QCOMPARE(fixture.prompter.shown.back().text, std::string("Imported 2 lab connection definition(s)."));
            QCOMPARE(w.tcp_settings["agent_port"].get<int>(), 9444);
            QVERIFY(w.rescan_lab_action->isEnabled());
        } else {
            QVERIFY(fixture.prompter.shown.empty());
        }
    }

    void rulesImportLoadsThePolicy()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        const Json policies{{"AppBlock", {{"game.exe", true}}}};
        const QString path = fixture.path("rules.json");
        write_file(path,
                   bundle_bytes(Json{{"format", "tarnwick-policy-rules"}, {"version", 1}, {"policies", policies}}));
        fixture.bundles.open_answers = {path.toStdString()};
        w.import_policy_rules();
        QCOMPARE(w.get_current_config_dict()["AppBlock"], policies["AppBlock"]);
        QCOMPARE(fixture.prompter.shown.back().title, std::string("Rules Imported"));
        QCOMPARE(fixture.prompter.shown.back().text, std::string("Policies and rules were imported successfully."));
    }

    void layoutResetForgetsTheWindowState()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.settings->setValue(QString::fromLatin1(WINDOW_GEOMETRY_KEY), QByteArray("geometry"));
        w.settings->setValue(QString::fromLatin1(WINDOW_TAB_INDEX_KEY), QStringLiteral("4"));
        emit w.tab_settings->reset_layout_requested();
        QVERIFY(!w.settings->value(QString::fromLatin1(WINDOW_GEOMETRY_KEY)).isValid());
        QVERIFY(!w.settings->value(QString::fromLatin1(WINDOW_TAB_INDEX_KEY)).isValid());
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        QCOMPARE(fixture.prompter.shown.back().title, std::string("Layout Reset"));
        QCOMPARE(fixture.prompter.shown.back().text, std::string("The saved window layout has been reset."));
    }

    void screenshotsOfEveryPage()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.setWindowState(Qt::WindowNoState);
        QVERIFY(tarnwick::test::show_at(&w, 1280, 800));
        const char* names[] = {"home",          "labs",    "control", "session",    "config",
                               "applied_rules", "collect", "status",  "connection", "settings"};
        for (int page = 0; page < MainWindow::PAGE_COUNT; ++page) {
            w.show_page(page);
            w.hide_operation();
            QVERIFY(!tarnwick::test::save_screenshot(
                         &w, QStringLiteral("main_window_%1_%2").arg(page).arg(QLatin1String(names[page])))
                         .isEmpty());
        }
        w.show_page(MainWindow::HOME);
        w.show_operation(QStringLiteral("Monitor ready"), QStringLiteral("Startup checks completed."),
                         QStringLiteral("success"), 0);
        w.session_banner_detail_lbl->setText(QStringLiteral("12:00 remaining - Exam | 3 PCs"));
        w.session_banner->show();
        w.incident_title_lbl->setText(QStringLiteral("USB storage inserted"));
        w.incident_detail_lbl->setText(QStringLiteral("LAB1-PC07: drive E:"));
        w.incident_banner->show();
        QVERIFY(!tarnwick::test::save_screenshot(&w, QStringLiteral("main_window_banners")).isEmpty());
        w.apply_theme(QStringLiteral("dark"));
        w.session_banner->hide();
        w.incident_banner->hide();
        w.show_page(MainWindow::LABS);
        QVERIFY(!tarnwick::test::save_screenshot(&w, QStringLiteral("main_window_dark_labs")).isEmpty());
        w.apply_theme(QStringLiteral("light"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
