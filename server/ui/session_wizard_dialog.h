#pragma once

// The five-step dialog in which the user prepares a timed session: details and presets, target
// PCs, controls, attendance and submission, and a review. It only collects and checks; the
// console window builds the session from session_options() once the dialog is accepted.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringList>
#include <QTimeEdit>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "protocol/json.h"
#include "server/app/session_options.h"

namespace tarnwick::monitor {

class FilePicker;
class MonitorStore;
class Prompter;

class SessionWizardDialog : public QDialog {
    Q_OBJECT
public:
    // `devices`: (PC name, lab) in list order; `labs`: the lab filter's entries. The presets and
    // default folders come from the console store at `store_path` (the default store when none).
    SessionWizardDialog(const std::vector<SessionDevice>& devices, const QStringList& labs,
                        const std::optional<QStringList>& selected_devices = std::nullopt,
                        const std::optional<Json>& current_config = std::nullopt, QWidget* parent = nullptr,
                        const std::optional<QString>& store_path = std::nullopt);
    ~SessionWizardDialog() override;

    // Questions, warnings and pickers go here; message boxes and file dialogs unless replaced.
    void set_prompter(Prompter* prompter);
    void set_file_picker(FilePicker* picker);

    Json session_options() const;
    static QString schedule_summary(const Json& options);
    QStringList selected_devices() const;
    void set_selected_devices(const QStringList& names);

    // Presets and option loading.
    void apply_session_options(const Json& options, const QString& lab = QString());
    Json load_presets() const;
    void save_presets();
    void refresh_preset_combo();
    void save_current_preset();
    void load_selected_preset();
    void delete_selected_preset();
    void load_config();
    const Json& presets() const { return presets_; }
    const Json& config_data() const { return config_; }

    // Steps.
    static QStringList step_titles();
    int current_step() const { return step_; }
    void update_step();
    void previous_step();
    void next_step();
    bool validate_step(int step);
    void validate_and_accept();
    void refresh_review();

    // Fields.
    QString default_session_save_dir(const QString& name) const;
    void browse_directory(QLineEdit* edit, const QString& title);
    void set_lock_options_enabled(bool enabled);
    void refresh_config_summary();
    void refresh_device_list();
    void select_visible_devices();
    void clear_targets();
    void device_check_changed(QListWidgetItem* item);
    void update_target_summary();
    void sync_schedule_fields();
    void sync_submission_options();
    int effective_duration_minutes() const;
    bool validate_schedule() const;
    static QStringList normalise_file_types(const QString& text);

    QLabel* step_title;
    QStackedWidget* pages;
    QPushButton* back_btn;
    QPushButton* next_btn;
    QPushButton* cancel_btn;

    // Step 1.
    QComboBox* preset_combo;
    QPushButton* preset_load_btn;
    QPushButton* preset_save_btn;
    QPushButton* preset_delete_btn;
    QLineEdit* name_input;
    QComboBox* schedule_mode_combo;
    QSpinBox* duration_input;
    QTimeEdit* start_time_input;
    QTimeEdit* end_time_input;

    // Step 2.
    QComboBox* lab_filter_combo;
    QLineEdit* device_search_input;
    QPushButton* select_visible_btn;
    QPushButton* clear_btn;
    QListWidget* device_list;
    QLabel* target_summary;

    // Step 3.
    QComboBox* mode_combo;
    QCheckBox* start_monitors_check;
    QCheckBox* tarnwick_check;
    QCheckBox* start_locked_check;
    QLineEdit* lock_title_input;
    QPlainTextEdit* lock_message_input;
    QCheckBox* password_required_check;
    QLineEdit* password_input;
    QSpinBox* countdown_input;
    QPushButton* load_config_btn;
    QLabel* config_summary_label;

    // Step 4.
    QCheckBox* attendance_check;
    QSpinBox* attendance_minutes_input;
    QLineEdit* attendance_dir_input;
    QPushButton* attendance_browse_btn;
    QCheckBox* submission_check;
    QCheckBox* end_on_submit_check;
    QCheckBox* lock_on_submit_check;
    QLineEdit* file_types_input;
    QLineEdit* submission_dir_input;
    QPushButton* submission_browse_btn;

    // Step 5.
    QLabel* review_label;

private:
    QWidget* build_details_page();
    QWidget* build_targets_page();
    QWidget* build_controls_page();
    QWidget* build_submission_page();
    QWidget* build_review_page();

    SessionForm form() const;
    void set_form(const SessionForm& form);
    void warn(const Refusal& refusal);

    std::vector<SessionDevice> devices_;
    std::set<QString> available_;
    QStringList labs_;
    std::set<QString> targets_;
    Json config_;
    Json presets_;
    int step_ = 1;

    std::unique_ptr<MonitorStore> store_;
    std::unique_ptr<Prompter> own_prompter_;
    std::unique_ptr<FilePicker> own_picker_;
    Prompter* prompter_;
    FilePicker* picker_;

    QFormLayout* details_form_ = nullptr;
};

} // namespace tarnwick::monitor
