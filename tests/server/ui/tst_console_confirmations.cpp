// Every question the console asks before an action: its title, its icon, its buttons and the
// answer that Enter or Escape gives, as the user sees them in the box.

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "server/config/monitor_store.h"
#include "server/ui/dialog_prompter.h"
#include "server/ui/main_window.h"
#include "server/ui/session_wizard_dialog.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

namespace {

void select_pcs(MainWindow& w, const QStringList& names)
{
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, w.tab_map->device_list);
        item->setData(Qt::UserRole, name);
        item->setSelected(true);
    }
}

Json lab_scan()
{
    const Json device{{"device_id", "id-1"}, {"pc_name", "PC-1"}, {"ip_address", "10.0.5.1"}, {"port", 9001}};
    return Json{{"name", "LAB1"},
                {"scan_input", "10.0.5.0/24"},
                {"subnet", "10.0.5.0/24"},
                {"port", 9001},
                {"devices", Json::array({device})},
                {"found_device_ids", {"id-1"}},
                {"scanned_at", "2026-01-02T10:00:00"}};
}

// Runs the action up to its question (answered No by the exhausted script).
void ask(const QString& action, MainWindowFixture& fixture, MainWindow& w)
{
    if (action == QLatin1String("delete-lab")) {
        w.apply_lab_scan(lab_scan());
        w.lab_chooser = [](const std::string&, const std::vector<std::string>& names) {
            return std::optional<std::string>(names.front());
        };
        w.delete_saved_lab();
    } else if (action == QLatin1String("reboot")) {
        select_pcs(w, {QStringLiteral("PC-1")});
        w.reboot_selected_devices();
    } else if (action == QLatin1String("shut-down")) {
        w.confirm_shutdown_devices({"PC-1"});
    } else if (action == QLatin1String("delete-files")) {
        w.delete_files(Json{{"target_mode", "all"}, {"roots", {"D:\\Data"}}, {"file_name", "report.docx"}});
    } else if (action == QLatin1String("update-all")) {
        w.update_selected_or_all_agents();
    } else if (action == QLatin1String("check-all")) {
        w.check_updates_for_selected_or_all();
    } else if (action == QLatin1String("push-update-config")) {
        w.tab_conf->update_version_url_input->setText(QStringLiteral("https://updates.example/m.json"));
        w.tab_conf->update_app_url_input->clear();
        w.push_update_config_to_selected_or_all();
    } else if (action == QLatin1String("stop-all-sessions")) {
        w.upsert_device("PC-1", Json{{"pc_name", "PC-1"}, {"session", {{"active", true}, {"session_name", "Exam"}}}});
        w.toggle_conn();
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
        w.stop_all_sessions();
        w.tcp_binding->stop();
    } else if (action == QLatin1String("replace-preset") || action == QLatin1String("delete-preset")) {
        SessionWizardDialog wizard({{QStringLiteral("PC-1"), QStringLiteral("LAB1")}}, {QStringLiteral("LAB1")},
                                   std::nullopt, std::nullopt, &w, w.settings->path());
        wizard.set_prompter(&w.prompter());
        wizard.name_input->setText(QStringLiteral("Exam"));
        fixture.prompter.text_answers = {std::string("Exam"), std::string("Exam")};
        wizard.save_current_preset();
        wizard.preset_combo->setCurrentText(QStringLiteral("Exam"));
        if (action == QLatin1String("replace-preset"))
            wizard.save_current_preset();
        else
            wizard.delete_selected_preset();
    } else {
        QFAIL(qPrintable(QStringLiteral("no such action: ") + action));
    }
}

} // namespace

class TestConsoleConfirmations : public QObject {
    Q_OBJECT

private slots:
    void everyConfirmationAsItIsShown_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("preselected");
        const int yes_no = QMessageBox::Yes | QMessageBox::No;
        const int yes_cancel = QMessageBox::Yes | QMessageBox::Cancel;
        const int question = QMessageBox::Question;
        const int warning = QMessageBox::Warning;
        QTest::newRow("delete-lab") << "delete-lab"
                                    << "Delete Lab" << question << yes_cancel << int(QMessageBox::Cancel);
        QTest::newRow("reboot") << "reboot"
                                << "Reboot Selected PCs" << question << yes_cancel << int(QMessageBox::Cancel);
        QTest::newRow("shut-down") << "shut-down"
                                   << "Shut Down Selected PCs" << question << yes_cancel << int(QMessageBox::Cancel);
        QTest::newRow("delete-files") << "delete-files"
                                      << "Confirm File Deletion" << warning << yes_no << int(QMessageBox::No);
        QTest::newRow("update-all") << "update-all"
                                    << "Update All Agents" << question << yes_no << int(QMessageBox::No);
        QTest::newRow("check-all") << "check-all"
                                   << "Check All Agents" << question << yes_no << int(QMessageBox::No);
        QTest::newRow("push-update-config") << "push-update-config"
                                            << "Push Update Config" << question << yes_no << int(QMessageBox::No);
        QTest::newRow("stop-all-sessions") << "stop-all-sessions"
                                           << "Stop All Sessions" << question << yes_no << int(QMessageBox::No);
        QTest::newRow("replace-preset") << "replace-preset"
                                        << "Replace Preset" << question << yes_no << int(QMessageBox::No);
        QTest::newRow("delete-preset") << "delete-preset"
                                       << "Delete Preset" << question << yes_no << int(QMessageBox::No);
    }
    void everyConfirmationAsItIsShown()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, preselected);
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        ask(action, fixture, w);
        QVERIFY(!fixture.prompter.confirmations.empty());
        const Confirmation& asked = fixture.prompter.confirmations.back();
        QCOMPARE(QString::fromStdString(asked.title), title);

        // The box the console shows for that question.
        const auto box = make_confirmation_box(&w, asked);
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), QString::fromStdString(asked.text));
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(int(box->standardButtons()), buttons);
        QVERIFY(box->defaultButton());
        QCOMPARE(int(box->standardButton(box->defaultButton())), preselected);
        QVERIFY(box->escapeButton());
        QCOMPARE(int(box->standardButton(box->escapeButton())), preselected);
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestConsoleConfirmations)
#include "tst_console_confirmations.moc"
