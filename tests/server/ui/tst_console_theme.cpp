// Both looks of the console are readable everywhere: every page of the main window, its menus and
// banners, and every dialog and wizard page it opens, offscreen at a lab screen's size. Each text
// has at least 4.5:1 contrast against what it is drawn on, and a disabled widget's text is drawn
// dimmer than an enabled one's. Each window is photographed under console_theme/<theme>/.

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <set>

#include "server/config/monitor_store.h"
#include "server/ui/attendance_prompt_dialog.h"
#include "server/ui/block_screen_dialog.h"
#include "server/ui/console_theme.h"
#include "server/ui/delete_files_wizard.h"
#include "server/ui/dialog_prompter.h"
#include "server/ui/discovery_dialog.h"
#include "server/ui/main_window.h"
#include "server/ui/screen_viewer_window.h"
#include "server/ui/session_wizard_dialog.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "server/ui/tabs/status_content_tab.h"
#include "tests/support/contrast_probe.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::contrast_failures;
using tarnwick::test::contrast_ratio;
using tarnwick::test::ContrastProbe;
using tarnwick::test::MainWindowFixture;
using tarnwick::test::TextCheck;

namespace {

// A port on 127.0.0.1 that nothing listens on, so a lab search finds nothing at once.
int closed_local_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

Json present_state(const char* pc, const char* lab)
{
    return Json{{"pc_name", pc},        {"lab", lab},
                {"online", true},       {"presence", "present"},
                {"idle_seconds", 4},    {"focused_app", "code.exe"},
                {"agent_active", true}, {"app_monitor_enabled", true}};
}

// Photographs and checks windows of one theme, gathering every failure.
class Inspector {
public:
    explicit Inspector(QString theme) : theme_(std::move(theme))
    {
        QDir().mkpath(tarnwick::test::screenshot_dir() + QStringLiteral("/console_theme/") + theme_);
    }

    // `window` must be shown.
    std::vector<TextCheck> look_at(QWidget* window, const QString& name)
    {
        tarnwick::test::settle();
        const auto checks = probe_.check(window);
        // A widget seen on every page (the sidebar) is reported once.
        for (const TextCheck& c : checks)
            if (!c.problem.isEmpty() && reported_.insert(c.where + c.problem).second)
                failures_ << contrast_failures(name, {c});
        if (tarnwick::test::save_screenshot(window, QStringLiteral("console_theme/") + theme_ + QLatin1Char('/') + name)
                .isEmpty())
            failures_ << name + QStringLiteral(": no screenshot");
        return checks;
    }

    // Shows a dialog or window without running its event loop, looks at it, closes it.
    std::vector<TextCheck> look_at_dialog(QWidget* dialog, const QString& name, QSize size = {})
    {
        if (size.isValid())
            dialog->resize(size);
        else
            dialog->adjustSize();
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog))
            failures_ << name + QStringLiteral(": not exposed");
        auto checks = look_at(dialog, name);
        dialog->close();
        return checks;
    }

    void fail(const QString& line) { failures_ << line; }
    // Every failure on its own line of the test's output; "" when there is none.
    QString failures() const
    {
        for (const QString& line : failures_)
            qInfo().noquote() << line;
        return failures_.isEmpty() ? QString() : QStringLiteral("%1 texts failed (listed above)").arg(failures_.size());
    }

private:
    QString theme_;
    ContrastProbe probe_;
    QStringList failures_;
    std::set<QString> reported_;
};

// True when `checks` saw a disabled text that starts with `text`.
bool saw_disabled(const std::vector<TextCheck>& checks, const QString& text)
{
    return std::any_of(checks.begin(), checks.end(),
                       [&](const TextCheck& c) { return c.disabled && c.where.contains(QLatin1Char('"') + text); });
}

} // namespace

class TestConsoleTheme : public QObject {
    Q_OBJECT

private slots:
    void contrastRatioAsWcagDefinesIt_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black-on-white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same-colour") << QColor("#2F6FB3") << QColor("#2F6FB3") << 1.0;
        QTest::newRow("grey-just-passing") << QColor("#767676") << QColor(Qt::white) << 4.54;
        QTest::newRow("grey-just-failing") << QColor("#777777") << QColor(Qt::white) << 4.48;
        QTest::newRow("order-does-not-matter") << QColor(Qt::white) << QColor("#767676") << 4.54;
    }
    void contrastRatioAsWcagDefinesIt()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(contrast_ratio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrast_ratio(a, b))));
    }

    void systemThemeFollowsThePlatform_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("platform_dark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << "light" << true << false;
        QTest::newRow("dark") << "dark" << false << true;
        QTest::newRow("dark-in-capitals") << " Dark " << false << true;
        QTest::newRow("system-on-light") << "system" << false << false;
        QTest::newRow("system-on-dark") << "system" << true << true;
        QTest::newRow("unknown") << "sepia" << true << false;
        QTest::newRow("empty") << "" << true << false;
    }
    void systemThemeFollowsThePlatform()
    {
        QFETCH(QString, theme);
        QFETCH(bool, platform_dark);
        QFETCH(bool, dark);
        const QPalette platform = theme_palette(platform_dark ? ThemeLook::dark : ThemeLook::light);
        QCOMPARE(resolve_theme_look(theme, platform) == ThemeLook::dark, dark);
    }

    void everyWindowIsReadable_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        // Offscreen the platform is light.
        QTest::newRow("system") << "system";
    }
    void everyWindowIsReadable()
    {
        QFETCH(QString, theme);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.apply_theme(theme);
        // The look really is in force: its sheet read from beside the program, its palette set.
        QVERIFY(!qApp->styleSheet().isEmpty());
        QCOMPARE(application_look() == ThemeLook::dark, theme == QLatin1String("dark"));
        Inspector look(theme);

        // Something on every page: PCs, a selection, log lines, a transfer, policy rows.
        w.upsert_device("LAB1-PC01", present_state("LAB1-PC01", "LAB1"));
        w.upsert_device("LAB1-PC02", present_state("LAB1-PC02", "LAB1"));
        w.upsert_device("LAB2-PC01", Json{{"pc_name", "LAB2-PC01"}, {"lab", "LAB2"}});
        for (int i = 0; i < 6; ++i)
            w.append_log(QStringLiteral("SENT [LAB1-PC0%1] get_status").arg(i));
        w.tab_collect->update_transfer_progress(Json{{"source", "c1"},
                                                     {"id", "collect-1"},
                                                     {"pc_name", "LAB1-PC01"},
                                                     {"filename", "report.pdf"},
                                                     {"size", 1000},
                                                     {"received", 400},
                                                     {"state", "receiving"},
                                                     {"error", ""}});
        w.add_editable(w.tab_conf->app_list_widget, QStringLiteral("games.exe"), Json(true));
        w.add_editable(w.tab_conf->rule_list_widget, QStringLiteral("exam-portal"),
                       Json{{"enabled", true}, {"actions", {"close_tab"}}});
        // The coloured states: an offline PC, an incident, a refused collection, status content sent.
        w.handle_tcp_client_disconnected(Json{{"pc_name", "LAB2-PC01"}});
        w.tab_collect->collect_all_btn->click();
        w.tab_status_content->send_all_btn->click();
        w.setWindowState(Qt::WindowNoState);
        QVERIFY(tarnwick::test::show_at(&w, 1366, 768));
        w.refresh_device_map();
        tarnwick::test::settle();

        const char* pages[] = {"home",          "labs",    "control", "session",    "config",
                               "applied_rules", "collect", "status",  "connection", "settings"};
        for (int page = 0; page < MainWindow::PAGE_COUNT; ++page) {
            w.show_page(page);
            w.hide_operation();
            if (page == MainWindow::CONTROL)
                w.tab_ctrl->set_incident(
                    Json{{"level", "critical"}, {"label", "USB drive inserted"}, {"time", "14:05:09"}});
            look.look_at(&w, QStringLiteral("main_%1_%2").arg(page).arg(QLatin1String(pages[page])));
        }
        w.show_page(MainWindow::SETTINGS);
        for (int category = 1; category < w.tab_settings->categories->count(); ++category) {
            w.tab_settings->categories->setCurrentRow(category);
            look.look_at(&w, QStringLiteral("main_9_settings_%1").arg(category));
        }
        w.show_page(MainWindow::HOME);
        w.show_operation(QStringLiteral("Monitor ready"), QStringLiteral("Startup checks completed."),
                         QStringLiteral("success"), 0);
        look.look_at(&w, QStringLiteral("main_banner"));
        w.hide_operation();

        // The menus, with entries that have nothing to act on yet disabled.
        bool saw_disabled_entry = false;
        for (QMenu* menu : {w.devices_menu, w.session_menu, w.control_menu, w.view_menu, w.help_menu}) {
            if (menu->actions().isEmpty())
                continue;
            menu->popup(w.mapToGlobal(QPoint(40, 40)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            const auto checks = look.look_at(menu, QStringLiteral("menu_") + menu->title().toLower());
            saw_disabled_entry = saw_disabled_entry || saw_disabled(checks, QStringLiteral("Delete Lab"));
            menu->hide();
        }
        QVERIFY(saw_disabled_entry);

        // The lab discovery wizard, its three pages.
        {
            Json settings = w.tcp_settings;
            settings["agent_port"] = closed_local_port();
            DiscoveryDialog wizard(settings, &w);
            wizard.lab_page->lab_input->setText(QStringLiteral("B208"));
            wizard.lab_page->range_input->setText(QStringLiteral("127.0.0.1"));
            wizard.resize(900, 580);
            wizard.show();
            QVERIFY(QTest::qWaitForWindowExposed(&wizard));
            look.look_at(&wizard, QStringLiteral("discovery_1_lab"));
            wizard.next();
            QTRY_VERIFY_WITH_TIMEOUT(wizard.scan_page->scan_complete, 10000);
            wizard.add_result(Json{{"pc_name", "LAB1-PC01"},
                                   {"ip_address", "127.0.0.1"},
                                   {"port", 9001},
                                   {"subnet", "127.0.0.0/24"},
                                   {"version", "3.1.0"},
                                   {"latency_ms", 3},
                                   {"device_id", "dev-01"}});
            look.look_at(&wizard, QStringLiteral("discovery_2_scan"));
            wizard.next();
            look.look_at(&wizard, QStringLiteral("discovery_3_review"));
            wizard.close();
        }

        // The session wizard, its five steps; without a locked start the lock fields are disabled.
        {
            SessionWizardDialog wizard({{QStringLiteral("LAB1-PC01"), QStringLiteral("LAB1")},
                                        {QStringLiteral("LAB1-PC02"), QStringLiteral("LAB1")}},
                                       {QStringLiteral("LAB1")}, QStringList{QStringLiteral("LAB1-PC01")}, std::nullopt,
                                       &w, w.settings->path());
            wizard.set_prompter(&w.prompter());
            wizard.name_input->setText(QStringLiteral("Networks"));
            wizard.start_locked_check->setChecked(false);
            wizard.show();
            QVERIFY(QTest::qWaitForWindowExposed(&wizard));
            for (int step = 1; step <= 5; ++step) {
                if (wizard.current_step() != step)
                    look.fail(QStringLiteral("session wizard stayed on step %1").arg(wizard.current_step()));
                const auto checks = look.look_at(&wizard, QStringLiteral("session_wizard_%1").arg(step));
                if (step == 3 &&
                    !std::any_of(checks.begin(), checks.end(), [](const TextCheck& c) { return c.disabled; }))
                    look.fail(QStringLiteral("session_wizard_3: no disabled lock field was checked"));
                if (step < 5)
                    wizard.next_step();
            }
            wizard.close();
        }

        // The other dialogs the console opens.
        {
            ScreenViewerWindow viewer(QStringLiteral("LAB1-PC01"), &w);
            look.look_at_dialog(&viewer, QStringLiteral("screen_viewer"), QSize(900, 620));
        }
        {
            DeleteFilesWizard wizard(QStringLiteral("selected"), &w);
            look.look_at_dialog(&wizard, QStringLiteral("delete_files"));
        }
        {
            AttendancePromptDialog prompt(QStringLiteral("Lab Session"), fixture.path(QStringLiteral("sheet.csv")), &w);
            look.look_at_dialog(&prompt, QStringLiteral("attendance_prompt"));
        }
        {
            BlockScreenDialog lock(QStringLiteral("LAB1-PC01"), &w);
            const auto checks = look.look_at_dialog(&lock, QStringLiteral("lock_dialog"));
            if (!std::any_of(checks.begin(), checks.end(), [](const TextCheck& c) { return c.disabled; }))
                look.fail(QStringLiteral("lock_dialog: its disabled password field was not checked"));
        }
        {
            const auto box = make_confirmation_box(
                &w, {"Delete Lab",
                     "Delete 'B208' and its saved PC connections?\n\nPCs also saved in another lab "
                     "will be kept.",
                     Confirmation::Icon::question, Confirmation::Buttons::yes_cancel});
            look.look_at_dialog(box.get(), QStringLiteral("message_question"));
            const auto warning =
                make_confirmation_box(&w, {"Confirm File Deletion",
                                           "This will delete files on ALL.\n\nTargets:\nreport.docx in D:\\Data\n\n"
                                           "Continue?",
                                           Confirmation::Icon::warning, Confirmation::Buttons::yes_no});
            look.look_at_dialog(warning.get(), QStringLiteral("message_warning"));
            const auto info =
                make_message_box(&w, QMessageBox::Information, "No PCs Selected", "Select one or more PCs first.");
            look.look_at_dialog(info.get(), QStringLiteral("message_information"));
            const auto critical =
                make_message_box(&w, QMessageBox::Critical, "Save Error", "Could not save file: disk full");
            look.look_at_dialog(critical.get(), QStringLiteral("message_critical"));
        }
        {
            const auto input = make_text_input_dialog(&w, "Save Preset", "Preset name:", "Exam", false);
            look.look_at_dialog(input.get(), QStringLiteral("input_text"));
            QInputDialog choice(&w);
            choice.setWindowTitle(QStringLiteral("Delete Lab"));
            choice.setLabelText(QStringLiteral("Choose a lab:"));
            choice.setComboBoxItems({QStringLiteral("B208"), QStringLiteral("LAB1")});
            choice.setComboBoxEditable(false);
            look.look_at_dialog(&choice, QStringLiteral("input_choice"));
            QInputDialog minutes(&w);
            minutes.setInputMode(QInputDialog::IntInput);
            minutes.setWindowTitle(QStringLiteral("Extend Session"));
            minutes.setLabelText(QStringLiteral("Minutes to add:"));
            minutes.setIntRange(1, 240);
            minutes.setIntValue(10);
            look.look_at_dialog(&minutes, QStringLiteral("input_number"));
        }
        {
            QDir().mkpath(fixture.path(QStringLiteral("policies")));
            for (const char* name : {"policies/exam.json", "policies/lab.json"}) {
                QFile file(fixture.path(QString::fromLatin1(name)));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("{}");
            }
            QFileDialog files(&w, QStringLiteral("Open Configuration"), fixture.path(QStringLiteral("policies")),
                              QStringLiteral("JSON Files (*.json)"));
            files.setOption(QFileDialog::DontUseNativeDialog);
            look.look_at_dialog(&files, QStringLiteral("file_dialog"), QSize(760, 480));
        }

        QVERIFY2(look.failures().isEmpty(), qPrintable(look.failures()));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestConsoleTheme)
#include "tst_console_theme.moc"
