#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

#include "server/app/file_picker.h"
#include "server/app/session_presets.h"
#include "server/config/monitor_store.h"
#include "server/ui/session_wizard_dialog.h"
#include "tests/support/console_fakes.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::MonitorStore;
using tarnwick::monitor::SessionDevice;
using tarnwick::monitor::SessionWizardDialog;
using tarnwick::test::ScriptedPrompter;

namespace {

class ScriptedFilePicker : public tarnwick::monitor::FilePicker {
public:
    std::optional<std::string> choose_folder(const std::string& title, const std::string& start) override
    {
        asked.push_back(title + " @ " + start);
        return next();
    }
    std::optional<std::string> choose_open_file(const std::string& title, const std::string& filter) override
    {
        asked.push_back(title + " @ " + filter);
        return next();
    }
    std::optional<std::string> next()
    {
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> asked;
};

const std::vector<SessionDevice> kDevices{{QStringLiteral("PC-01"), QStringLiteral("Lab A")},
                                          {QStringLiteral("PC-02"), QStringLiteral("Lab A")},
                                          {QStringLiteral("PC-03"), QStringLiteral("Lab B")}};
const QStringList kLabs{QStringLiteral("Lab A"), QStringLiteral("Lab B")};

QStringList warnings(const ScriptedPrompter& prompter)
{
    QStringList out;
    for (const auto& s : prompter.shown)
        if (s.kind == "warning")
            out << QString::fromStdString(s.title + ": " + s.text);
    return out;
}

QStringList shown_items(const SessionWizardDialog& dialog)
{
    QStringList out;
    for (int i = 0; i < dialog.device_list->count(); ++i) {
        const QListWidgetItem* item = dialog.device_list->item(i);
        out << item->text() + (item->checkState() == Qt::Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
    }
    return out;
}

bool row_visible(QWidget* field)
{
    auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
    return form && form->isRowVisible(field);
}

} // namespace

class TstSessionWizardDialog : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QByteArray old_home_;

    QString store_path() const { return home_.filePath(QStringLiteral("monitor.db")); }

    std::unique_ptr<SessionWizardDialog> make(ScriptedPrompter& prompter, ScriptedFilePicker& picker,
                                              const std::optional<QStringList>& selected = std::nullopt,
                                              const std::optional<Json>& config = std::nullopt)
    {
        auto dialog = std::make_unique<SessionWizardDialog>(kDevices, kLabs, selected, config, nullptr, store_path());
        dialog->set_prompter(&prompter);
        dialog->set_file_picker(&picker);
        return dialog;
    }

private slots:
    void initTestCase()
    {
        // Default folders are made from the home folder; keep the real one out of it.
        old_home_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        QVERIFY(QDir(home_.path()).mkdir(QStringLiteral("Documents")));
    }
    void cleanupTestCase() { qputenv("HOME", old_home_); }
    void init() { QFile::remove(store_path()); }

    void opens_on_step_one_with_defaults()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Start Session"));
        QCOMPARE(dialog->minimumWidth(), 760);
        QCOMPARE(dialog->size(), QSize(860, 680));
        QCOMPARE(dialog->step_title->text(), QStringLiteral("1 of 5: Session Details"));
        QCOMPARE(SessionWizardDialog::step_titles(),
                 (QStringList{"1 of 5: Session Details", "2 of 5: Target PCs", "3 of 5: Controls",
                              "4 of 5: Attendance & Submission", "5 of 5: Review & Start"}));
        QStringList groups;
        for (int i = 0; i < dialog->pages->count(); ++i)
            for (const QGroupBox* group : dialog->pages->widget(i)->findChildren<QGroupBox*>())
                groups << group->title().replace(QStringLiteral("&&"), QStringLiteral("&"));
        QCOMPARE(groups, (QStringList{"PRESETS", "SESSION DETAILS", "TARGET PCS", "CONTROLS", "ATTENDANCE & SUBMISSION",
                                      "REVIEW"}));
        QVERIFY(!dialog->back_btn->isEnabled());
        QCOMPARE(dialog->next_btn->text(), QStringLiteral("Next"));
        QCOMPARE(dialog->name_input->text(), QStringLiteral("Lab Session"));
        QCOMPARE(dialog->duration_input->value(), 60);
        QCOMPARE(dialog->end_time_input->time(), dialog->start_time_input->time().addSecs(3600));
        QCOMPARE(dialog->end_time_input->displayFormat(), QStringLiteral("HH:mm"));
        QCOMPARE(dialog->selected_devices(), (QStringList{"PC-01", "PC-02", "PC-03"}));
        QCOMPARE(dialog->target_summary->text(), QStringLiteral("3 selected"));
        QCOMPARE(dialog->config_summary_label->text(),
                 QStringLiteral("0 app rules, 0 browser rules for selected mode"));
        QVERIFY(!dialog->preset_load_btn->isEnabled());
        QVERIFY(!dialog->preset_delete_btn->isEnabled());
        QVERIFY(!dialog->lock_title_input->isEnabled());
        QVERIFY(!dialog->password_input->isEnabled());
        QVERIFY(!dialog->attendance_minutes_input->isEnabled());
        QVERIFY(dialog->file_types_input->isEnabled());
        const QString documents = home_.path() + QStringLiteral("/Documents/Tarnwick Sessions/");
        QCOMPARE(dialog->attendance_dir_input->text(), documents + QStringLiteral("Attendance"));
        QCOMPARE(dialog->submission_dir_input->text(), documents + QStringLiteral("Submission"));
    }

    void stored_folders_win()
    {
        {
            MonitorStore store(store_path(), false);
            store.setValue(QStringLiteral("sessions/attendance_save_dir"), QStringLiteral("/srv/attendance"));
        }
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        QCOMPARE(dialog->attendance_dir_input->text(), QStringLiteral("/srv/attendance"));
        QVERIFY(dialog->submission_dir_input->text().endsWith(QStringLiteral("/Tarnwick Sessions/Submission")));
    }

    void walks_the_steps_and_starts_the_session()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker, QStringList{QStringLiteral("PC-02")});
        QVERIFY(tarnwick::test::show_at(dialog.get(), 860, 680));
        QCOMPARE(shown_items(*dialog), (QStringList{"PC-01  (Lab A) [ ]", "PC-02  (Lab A) [x]", "PC-03  (Lab B) [ ]"}));
        dialog->name_input->setText(QStringLiteral("Maths Exam"));
        tarnwick::test::save_screenshot(dialog.get(), QStringLiteral("session_wizard_step1"));

        dialog->next_btn->click();
        QCOMPARE(dialog->current_step(), 2);
        QCOMPARE(dialog->step_title->text(), QStringLiteral("2 of 5: Target PCs"));
        QVERIFY(dialog->back_btn->isEnabled());
        tarnwick::test::save_screenshot(dialog.get(), QStringLiteral("session_wizard_step2"));

        dialog->next_btn->click();
        QCOMPARE(dialog->step_title->text(), QStringLiteral("3 of 5: Controls"));
        dialog->start_locked_check->setChecked(true);
        QVERIFY(dialog->lock_title_input->isEnabled());
        QVERIFY(!dialog->password_input->isEnabled());
        dialog->password_required_check->setChecked(true);
        QVERIFY(dialog->password_input->isEnabled());
        dialog->password_input->setText(QStringLiteral("  "));
        tarnwick::test::save_screenshot(dialog.get(), QStringLiteral("session_wizard_step3"));

        dialog->next_btn->click();
        QCOMPARE(dialog->step_title->text(), QStringLiteral("4 of 5: Attendance & Submission"));
        dialog->attendance_check->setChecked(true);
        QVERIFY(dialog->attendance_minutes_input->isEnabled());
        dialog->attendance_minutes_input->setValue(15);
        dialog->file_types_input->setText(QStringLiteral(" PDF, docx,,.ZIP"));
        tarnwick::test::save_screenshot(dialog.get(), QStringLiteral("session_wizard_step4"));

        dialog->next_btn->click();
        QCOMPARE(dialog->step_title->text(), QStringLiteral("5 of 5: Review & Start"));
        QCOMPARE(dialog->next_btn->text(), QStringLiteral("Start Session"));
        const QStringList review = dialog->review_label->text().split(QLatin1Char('\n'));
        QCOMPARE(review.mid(0, 8),
                 (QStringList{"Session: Maths Exam", "Timing: 60 min", "Targets: 1 PC(s)",
                              "Mode: Block everything except...", "Start monitors: yes", "Tarnwick: yes",
                              "Start locked: yes", "Attendance: 15 min after start"}));
        QCOMPARE(review.at(11), QStringLiteral("File types: .pdf, .docx, .zip"));
        tarnwick::test::save_screenshot(dialog.get(), QStringLiteral("session_wizard_step5"));

        dialog->next_btn->click();
        QVERIFY(warnings(prompter).isEmpty());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const Json options = dialog->session_options();
        QCOMPARE(options["targets"], Json::array({"PC-02"}));
        QCOMPARE(options["lockscreen"]["password"], Json("  "));
        QCOMPARE(options["attendance_after_seconds"], Json(900));
        QCOMPARE(options["submission"]["extensions"], Json::array({".pdf", ".docx", ".zip"}));
    }

    void back_never_goes_below_step_one()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        dialog->previous_step();
        QCOMPARE(dialog->current_step(), 1);
        dialog->next_step();
        dialog->next_step();
        dialog->previous_step();
        QCOMPARE(dialog->current_step(), 2);
        QCOMPARE(dialog->pages->currentIndex(), 1);
    }

    void step_checks_keep_the_step_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("warning");
        QTest::newRow("blank name") << "name" << 1 << "Session Name Required: Enter a session name.";
        QTest::newRow("end not after start") << "range" << 1 << "Session Time: End time must be after start time.";
        QTest::newRow("no target") << "targets" << 2 << "No PCs Selected: Select at least one PC for this session.";
        QTest::newRow("attendance at the end")
            << "attendance" << 4 << "Attendance Time: Attendance prompt time must be before the session ends.";
        QTest::newRow("password missing at start")
            << "password" << 5 << "Password Required: Enter a lockscreen password or turn off password unlock.";
    }
    void step_checks_keep_the_step()
    {
        QFETCH(QString, change);
        QFETCH(int, step);
        QFETCH(QString, warning);
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        if (change == QLatin1String("name"))
            dialog->name_input->setText(QStringLiteral("   "));
        if (change == QLatin1String("range")) {
            dialog->schedule_mode_combo->setCurrentIndex(1);
            dialog->start_time_input->setTime(QTime(23, 30));
            dialog->end_time_input->setTime(QTime(0, 30));
        }
        if (change == QLatin1String("targets"))
            dialog->set_selected_devices({});
        if (change == QLatin1String("attendance")) {
            dialog->attendance_check->setChecked(true);
            dialog->attendance_minutes_input->setValue(60);
        }
        if (change == QLatin1String("password")) {
            dialog->start_locked_check->setChecked(true);
            dialog->password_required_check->setChecked(true);
        }
        for (int i = 1; i < step; ++i)
            dialog->next_btn->click();
        QCOMPARE(dialog->current_step(), step);
        QVERIFY(warnings(prompter).isEmpty());
        dialog->next_btn->click();
        QCOMPARE(dialog->current_step(), step);
        QCOMPARE(warnings(prompter), QStringList{warning});
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    void final_check_runs_in_order()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        for (int i = 1; i < 5; ++i)
            dialog->next_btn->click();
        // Fields changed behind the steps are caught by Start Session, name first.
        dialog->name_input->clear();
        dialog->set_selected_devices({});
        dialog->next_btn->click();
        dialog->name_input->setText(QStringLiteral("Lab"));
        dialog->next_btn->click();
        QCOMPARE(warnings(prompter), (QStringList{"Session Name Required: Enter a session name.",
                                                  "No PCs Selected: Select at least one PC for this session."}));
        QCOMPARE(dialog->current_step(), 5);
        // With the lock off an empty password passes.
        dialog->set_selected_devices({QStringLiteral("PC-01")});
        dialog->password_required_check->setChecked(true);
        dialog->next_btn->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void timing_choice_shows_its_fields()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        QVERIFY(tarnwick::test::show_at(dialog.get(), 860, 680));
        QVERIFY(row_visible(dialog->duration_input));
        QVERIFY(!row_visible(dialog->start_time_input));
        QVERIFY(!row_visible(dialog->end_time_input));
        dialog->schedule_mode_combo->setCurrentIndex(1);
        QCOMPARE(dialog->schedule_mode_combo->currentText(), QStringLiteral("Choose start and end time"));
        QVERIFY(!row_visible(dialog->duration_input));
        QVERIFY(row_visible(dialog->start_time_input));
        QVERIFY(row_visible(dialog->end_time_input));
        dialog->start_time_input->setTime(QTime(14, 0));
        dialog->end_time_input->setTime(QTime(15, 30));
        QCOMPARE(dialog->effective_duration_minutes(), 90);
        QVERIFY(dialog->validate_schedule());
        tarnwick::test::save_screenshot(dialog.get(), QStringLiteral("session_wizard_step1_range"));
        const Json options = dialog->session_options();
        QCOMPARE(options["schedule_mode"], Json("range"));
        QCOMPARE(options["duration_minutes"], Json(90));
        QVERIFY(options["starts_at"].is_string());
        // Tests run in UTC: the times are today's, unchanged.
        QCOMPARE(QString::fromStdString(options["starts_at"].get<std::string>()),
                 QDate::currentDate().toString(Qt::ISODate) + QStringLiteral("T14:00:00Z"));
    }

    void filter_keeps_hidden_targets()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        dialog->lab_filter_combo->setCurrentIndex(2); // Lab B
        QCOMPARE(shown_items(*dialog), QStringList{"PC-03  (Lab B) [x]"});
        dialog->clear_btn->click();
        QCOMPARE(dialog->selected_devices(), (QStringList{"PC-01", "PC-02"}));
        QCOMPARE(dialog->target_summary->text(), QStringLiteral("2 selected"));

        dialog->lab_filter_combo->setCurrentIndex(0);
        dialog->device_search_input->setText(QStringLiteral(" PC-0 "));
        QCOMPARE(shown_items(*dialog), (QStringList{"PC-01  (Lab A) [x]", "PC-02  (Lab A) [x]", "PC-03  (Lab B) [ ]"}));
        dialog->device_search_input->setText(QStringLiteral("pc-01"));
        // Unticking by hand removes only that PC.
        dialog->device_list->item(0)->setCheckState(Qt::Unchecked);
        QCOMPARE(dialog->selected_devices(), QStringList{"PC-02"});
        dialog->device_search_input->setText(QStringLiteral("lab b"));
        dialog->select_visible_btn->click();
        QCOMPARE(dialog->selected_devices(), (QStringList{"PC-02", "PC-03"}));
        QCOMPARE(dialog->target_summary->text(), QStringLiteral("2 selected"));
    }

    void selected_names_are_kept_even_when_unknown()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker, QStringList{QStringLiteral("OLD-PC"), QStringLiteral("PC-03")});
        QCOMPARE(dialog->selected_devices(), (QStringList{"OLD-PC", "PC-03"}));
        QCOMPARE(dialog->target_summary->text(), QStringLiteral("2 selected"));
    }

    void submission_switch_enables_its_fields()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        dialog->submission_check->setChecked(false);
        for (QWidget* w : std::initializer_list<QWidget*>{dialog->end_on_submit_check, dialog->lock_on_submit_check,
                                                          dialog->file_types_input, dialog->submission_dir_input,
                                                          dialog->submission_browse_btn})
            QVERIFY(!w->isEnabled());
        QVERIFY(dialog->attendance_dir_input->isEnabled());
        dialog->submission_check->setChecked(true);
        QVERIFY(dialog->submission_browse_btn->isEnabled());
    }

    void browse_replaces_the_folder_only_when_chosen()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        dialog->attendance_dir_input->clear();
        picker.answers = {std::nullopt, std::string("/srv/picked")};
        dialog->attendance_browse_btn->click();
        QVERIFY(dialog->attendance_dir_input->text().isEmpty());
        dialog->attendance_browse_btn->click();
        QCOMPARE(dialog->attendance_dir_input->text(), QStringLiteral("/srv/picked"));
        dialog->submission_dir_input->setText(QStringLiteral(" /srv/sub "));
        dialog->submission_browse_btn->click();
        QCOMPARE(picker.asked, (std::vector<std::string>{"Attendance Save Folder @ " + home_.path().toStdString(),
                                                         "Attendance Save Folder @ " + home_.path().toStdString(),
                                                         "Submitted Files Folder @ /srv/sub"}));
    }

    void presets_save_without_the_password_and_load_back()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        dialog->name_input->setText(QStringLiteral("Exam"));
        dialog->lab_filter_combo->setCurrentIndex(1);
        dialog->start_locked_check->setChecked(true);
        dialog->password_required_check->setChecked(true);
        dialog->password_input->setText(QStringLiteral("s3cret-pw"));
        prompter.text_answers = {std::string(" Exam ")};
        dialog->preset_save_btn->click();
        QCOMPARE(prompter.shown.back().title, std::string("Save Preset"));
        QCOMPARE(prompter.shown.back().text, std::string("Preset name:"));
        QCOMPARE(dialog->preset_combo->currentText(), QStringLiteral("Exam"));
        QVERIFY(dialog->preset_load_btn->isEnabled());
        {
            MonitorStore store(store_path(), false);
            const QString stored = store.value(QStringLiteral("sessions/presets")).toString();
            QVERIFY(stored.contains(QStringLiteral("\"password_required\": true")));
            QVERIFY(!stored.contains(QStringLiteral("s3cret-pw")));
            const Json presets = tarnwick::monitor::load_presets(store);
            QCOMPARE(presets["Exam"]["lab"], Json("Lab A"));
        }

        // A new wizard reads the preset; loading it leaves the password to be typed again.
        ScriptedPrompter prompter2;
        auto second = make(prompter2, picker);
        QCOMPARE(second->preset_combo->currentText(), QStringLiteral("Exam"));
        second->load_selected_preset();
        QCOMPARE(second->name_input->text(), QStringLiteral("Exam"));
        QCOMPARE(second->lab_filter_combo->currentText(), QStringLiteral("Lab A"));
        QVERIFY(second->start_locked_check->isChecked());
        QVERIFY(second->password_required_check->isChecked());
        QVERIFY(second->password_input->isEnabled());
        QVERIFY(second->password_input->text().isEmpty());
        for (int i = 1; i < 5; ++i)
            second->next_btn->click();
        second->next_btn->click();
        QCOMPARE(warnings(prompter2),
                 QStringList{"Password Required: Enter a lockscreen password or turn off password unlock."});
    }

    void replace_and_delete_ask_first()
    {
        {
            MonitorStore store(store_path(), false);
            Json presets = Json::object();
            presets["Beta"] = tarnwick::monitor::make_preset(QStringLiteral("Beta"), QString(), Json{{"name", "B"}});
            presets["alpha"] = tarnwick::monitor::make_preset(QStringLiteral("alpha"), QString(), Json{{"name", "A"}});
            presets["Gamma"] = Json{{"version", 1}, {"name", "Gamma"}, {"options", "broken"}};
            tarnwick::monitor::save_presets(store, presets);
        }
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        QStringList names;
        for (int i = 0; i < dialog->preset_combo->count(); ++i)
            names << dialog->preset_combo->itemText(i);
        QCOMPARE(names, (QStringList{"alpha", "Beta", "Gamma"}));
        QCOMPARE(dialog->preset_combo->currentText(), QStringLiteral("alpha"));

        dialog->preset_combo->setCurrentText(QStringLiteral("Beta"));
        dialog->name_input->setText(QStringLiteral("Changed"));
        prompter.text_answers = {std::string("Beta")};
        prompter.confirm_answers = {false};
        dialog->preset_save_btn->click();
        QCOMPARE(prompter.shown.back().title, std::string("Replace Preset"));
        QCOMPARE(prompter.shown.back().text, std::string("Replace the existing preset 'Beta'?"));
        QCOMPARE(dialog->presets()["Beta"]["options"]["name"], Json("B"));

        dialog->preset_combo->setCurrentText(QStringLiteral("Gamma"));
        dialog->load_selected_preset();
        QCOMPARE(warnings(prompter), QStringList{"Preset Error: Preset 'Gamma' is not valid."});

        prompter.confirm_answers = {false, true};
        dialog->preset_delete_btn->click();
        QCOMPARE(prompter.shown.back().text, std::string("Delete preset 'Gamma'?"));
        QVERIFY(dialog->presets().contains("Gamma"));
        dialog->preset_delete_btn->click();
        QVERIFY(!dialog->presets().contains("Gamma"));
        MonitorStore store(store_path(), false);
        QVERIFY(!tarnwick::monitor::load_presets(store).contains("Gamma"));
        QCOMPARE(dialog->preset_combo->count(), 2);
    }

    void load_config_takes_the_policy_and_its_session()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("policy.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"AppBlock": {"game.exe": true, "chat.exe": false},
                       "BlockType": {"Enable everything except...": {"r1": {"enabled": true}, "r2": {"enabled": false}}},
                       "Session": {"name": "Policy Session", "duration_minutes": 45, "start_monitors": false,
                                   "tarnwick_enabled": true, "storage": {"attendance_dir": "/srv/a"}}})");
        file.close();
        const QString broken = dir.filePath(QStringLiteral("broken.json"));
        QFile broken_file(broken);
        QVERIFY(broken_file.open(QIODevice::WriteOnly));
        broken_file.write("{not json");
        broken_file.close();

        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker, QStringList{QStringLiteral("PC-01")});
        dialog->lock_title_input->setText(QStringLiteral("Kept"));
        dialog->file_types_input->setText(QStringLiteral(".txt"));
        picker.answers = {std::nullopt, broken.toStdString(), path.toStdString()};
        dialog->load_config_btn->click();
        QVERIFY(prompter.shown.empty());
        dialog->load_config_btn->click();
        QCOMPARE(warnings(prompter).size(), 1);
        QVERIFY(warnings(prompter).at(0).startsWith(QStringLiteral("Config Error: Could not load config: ")));
        QCOMPARE(dialog->name_input->text(), QStringLiteral("Lab Session"));
        dialog->load_config_btn->click();
        QCOMPARE(picker.asked.back(), std::string("Load Session Config @ JSON Files (*.json)"));
        QCOMPARE(dialog->mode_combo->currentText(), QStringLiteral("Enable everything except..."));
        QCOMPARE(dialog->config_summary_label->text(),
                 QStringLiteral("1 app rules, 1 browser rules for selected mode"));
        QCOMPARE(dialog->name_input->text(), QStringLiteral("Policy Session"));
        QCOMPARE(dialog->duration_input->value(), 45);
        QVERIFY(!dialog->start_monitors_check->isChecked());
        QVERIFY(dialog->file_types_input->text().isEmpty());
        QCOMPARE(dialog->attendance_dir_input->text(), QStringLiteral("/srv/a"));
        QCOMPARE(dialog->lock_title_input->text(), QStringLiteral("Kept"));
        QCOMPARE(dialog->selected_devices(), QStringList{"PC-01"});
        QVERIFY(dialog->config_data().contains("Session"));
        dialog->mode_combo->setCurrentIndex(0);
        QCOMPARE(dialog->config_summary_label->text(),
                 QStringLiteral("1 app rules, 0 browser rules for selected mode"));
    }

    void apply_options_takes_targets_and_lab()
    {
        ScriptedPrompter prompter;
        ScriptedFilePicker picker;
        auto dialog = make(prompter, picker);
        dialog->apply_session_options(Json{{"targets", Json::array({"PC-03", "GONE"})}, {"start_locked", true}},
                                      QStringLiteral("Lab B"));
        QCOMPARE(dialog->selected_devices(), QStringList{"PC-03"});
        QCOMPARE(dialog->lab_filter_combo->currentText(), QStringLiteral("Lab B"));
        QCOMPARE(shown_items(*dialog), QStringList{"PC-03  (Lab B) [x]"});
        QVERIFY(dialog->lock_title_input->isEnabled());
        QCOMPARE(dialog->target_summary->text(), QStringLiteral("1 selected"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TstSessionWizardDialog)
#include "tst_session_wizard_dialog.moc"
