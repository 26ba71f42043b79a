#include "server/ui/session_wizard_dialog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "server/app/file_picker.h"
#include "server/app/session_presets.h"
#include "server/app/session_wizard_rules.h"
#include "server/app/value_rules.h"
#include "server/config/monitor_store.h"
#include "server/ui/dialog_prompter.h"

namespace tarnwick::monitor {

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QTime now_to_the_second()
{
    const QTime now = QTime::currentTime();
    return QTime(now.hour(), now.minute(), now.second());
}

// Widgets side by side; the first takes the spare width, or none does and they keep to the left.
QWidget* row_of(QWidget* parent, std::initializer_list<QWidget*> widgets, bool stretch_first = true)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    bool first = true;
    for (QWidget* w : widgets) {
        layout->addWidget(w, first && stretch_first ? 1 : 0);
        first = false;
    }
    if (!stretch_first)
        layout->addStretch(1);
    return row;
}

} // namespace

SessionWizardDialog::SessionWizardDialog(const std::vector<SessionDevice>& devices, const QStringList& labs,
                                         const std::optional<QStringList>& selected_devices,
                                         const std::optional<Json>& current_config, QWidget* parent,
                                         const std::optional<QString>& store_path)
    : QDialog(parent), devices_(devices), labs_(labs), store_(std::make_unique<MonitorStore>(store_path)),
      own_prompter_(std::make_unique<MessageBoxPrompter>(this)), own_picker_(std::make_unique<DialogFilePicker>(this)),
      prompter_(own_prompter_.get()), picker_(own_picker_.get())
{
    for (const auto& device : devices_)
        available_.insert(device.first);
    config_ = current_config && current_config->is_object() ? *current_config : SessionForm().config;
    presets_ = load_presets();

    setWindowTitle(QStringLiteral("Start Session"));
    setMinimumWidth(760);
    resize(860, 680);

    step_title = new QLabel(this);
    step_title->setObjectName(QStringLiteral("step_title"));
    step_title->setAlignment(Qt::AlignCenter);
    step_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    pages->addWidget(build_details_page());
    pages->addWidget(build_targets_page());
    pages->addWidget(build_controls_page());
    pages->addWidget(build_submission_page());
    pages->addWidget(build_review_page());

    back_btn = new QPushButton(QStringLiteral("Back"), this);
    back_btn->setObjectName(QStringLiteral("back_btn"));
    next_btn = new QPushButton(QStringLiteral("Next"), this);
    next_btn->setObjectName(QStringLiteral("next_btn"));
    next_btn->setDefault(true);
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_btn);
    buttons->addStretch(1);
    buttons->addWidget(next_btn);
    buttons->addWidget(cancel_btn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(step_title);
    layout->addWidget(pages, 1);
    layout->addLayout(buttons);

    connect(back_btn, &QPushButton::clicked, this, &SessionWizardDialog::previous_step);
    connect(next_btn, &QPushButton::clicked, this, &SessionWizardDialog::next_step);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);

    refresh_preset_combo();
    refresh_config_summary();
    set_lock_options_enabled(start_locked_check->isChecked());
    sync_submission_options();
    sync_schedule_fields();
    refresh_device_list();
    if (selected_devices && !selected_devices->isEmpty()) {
        set_selected_devices(*selected_devices);
    } else {
        QStringList shown;
        for (int i = 0; i < device_list->count(); ++i)
            shown << device_list->item(i)->data(Qt::UserRole).toString();
        set_selected_devices(shown);
    }
    update_step();
}

SessionWizardDialog::~SessionWizardDialog() = default;

void SessionWizardDialog::set_prompter(Prompter* prompter)
{
    prompter_ = prompter ? prompter : own_prompter_.get();
}

void SessionWizardDialog::set_file_picker(FilePicker* picker)
{
    picker_ = picker ? picker : own_picker_.get();
}

QWidget* SessionWizardDialog::build_details_page()
{
    auto* page = new QWidget(this);
    auto* presets = new QGroupBox(QStringLiteral("PRESETS"), page);
    preset_combo = new QComboBox(presets);
    preset_combo->setObjectName(QStringLiteral("preset_combo"));
    preset_combo->setMinimumWidth(240);
    preset_load_btn = new QPushButton(QStringLiteral("Load"), presets);
    preset_load_btn->setObjectName(QStringLiteral("preset_load_btn"));
    preset_save_btn = new QPushButton(QStringLiteral("Save Current"), presets);
    preset_save_btn->setObjectName(QStringLiteral("preset_save_btn"));
    preset_delete_btn = new QPushButton(QStringLiteral("Delete"), presets);
    preset_delete_btn->setObjectName(QStringLiteral("preset_delete_btn"));
    auto* preset_row = new QHBoxLayout(presets);
    preset_row->addWidget(new QLabel(QStringLiteral("Preset:"), presets));
    preset_row->addWidget(preset_combo, 1);
    preset_row->addWidget(preset_load_btn);
    preset_row->addWidget(preset_save_btn);
    preset_row->addWidget(preset_delete_btn);

    auto* details = new QGroupBox(QStringLiteral("SESSION DETAILS"), page);
    name_input = new QLineEdit(QStringLiteral("Lab Session"), details);
    name_input->setObjectName(QStringLiteral("name_input"));
    schedule_mode_combo = new QComboBox(details);
    schedule_mode_combo->setObjectName(QStringLiteral("schedule_mode_combo"));
    schedule_mode_combo->addItem(QStringLiteral("Use duration"), QStringLiteral("duration"));
    schedule_mode_combo->addItem(QStringLiteral("Choose start and end time"), QStringLiteral("range"));
    duration_input = new QSpinBox(details);
    duration_input->setObjectName(QStringLiteral("duration_input"));
    duration_input->setRange(1, 1440);
    duration_input->setValue(60);
    duration_input->setSuffix(QStringLiteral(" min"));
    const QTime now = now_to_the_second();
    start_time_input = new QTimeEdit(now, details);
    start_time_input->setObjectName(QStringLiteral("start_time_input"));
    start_time_input->setDisplayFormat(QStringLiteral("HH:mm"));
    end_time_input = new QTimeEdit(now.addSecs(3600), details);
    end_time_input->setObjectName(QStringLiteral("end_time_input"));
    end_time_input->setDisplayFormat(QStringLiteral("HH:mm"));
    details_form_ = new QFormLayout(details);
    details_form_->addRow(QStringLiteral("Name:"), name_input);
    details_form_->addRow(QStringLiteral("Timing:"), schedule_mode_combo);
    details_form_->addRow(QStringLiteral("Duration:"), duration_input);
    details_form_->addRow(QStringLiteral("Start time:"), start_time_input);
    details_form_->addRow(QStringLiteral("End time:"), end_time_input);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(presets);
    layout->addWidget(details);
    layout->addStretch(1);

    connect(preset_load_btn, &QPushButton::clicked, this, &SessionWizardDialog::load_selected_preset);
    connect(preset_save_btn, &QPushButton::clicked, this, &SessionWizardDialog::save_current_preset);
    connect(preset_delete_btn, &QPushButton::clicked, this, &SessionWizardDialog::delete_selected_preset);
    connect(schedule_mode_combo, &QComboBox::currentIndexChanged, this, &SessionWizardDialog::sync_schedule_fields);
    return page;
}

QWidget* SessionWizardDialog::build_targets_page()
{
    auto* page = new QWidget(this);
    auto* group = new QGroupBox(QStringLiteral("TARGET PCS"), page);
    lab_filter_combo = new QComboBox(group);
    lab_filter_combo->setObjectName(QStringLiteral("lab_filter_combo"));
    lab_filter_combo->addItem(QStringLiteral("All Labs"), QString());
    for (const QString& lab : labs_)
        lab_filter_combo->addItem(lab, lab);
    device_search_input = new QLineEdit(group);
    device_search_input->setObjectName(QStringLiteral("device_search_input"));
    device_search_input->setPlaceholderText(QStringLiteral("Search PC or lab"));
    select_visible_btn = new QPushButton(QStringLiteral("Select Visible"), group);
    select_visible_btn->setObjectName(QStringLiteral("select_visible_btn"));
    clear_btn = new QPushButton(QStringLiteral("Clear"), group);
    clear_btn->setObjectName(QStringLiteral("clear_btn"));
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(QStringLiteral("Lab:"), group));
    filter_row->addWidget(lab_filter_combo);
    filter_row->addWidget(device_search_input, 1);
    filter_row->addWidget(select_visible_btn);
    filter_row->addWidget(clear_btn);
    device_list = new QListWidget(group);
    device_list->setObjectName(QStringLiteral("device_list"));
    target_summary = new QLabel(QStringLiteral("0 selected"), group);
    target_summary->setObjectName(QStringLiteral("target_summary"));
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addLayout(filter_row);
    group_layout->addWidget(device_list, 1);
    group_layout->addWidget(target_summary);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);

    connect(lab_filter_combo, &QComboBox::currentIndexChanged, this, &SessionWizardDialog::refresh_device_list);
    connect(device_search_input, &QLineEdit::textChanged, this, &SessionWizardDialog::refresh_device_list);
    connect(select_visible_btn, &QPushButton::clicked, this, &SessionWizardDialog::select_visible_devices);
    connect(clear_btn, &QPushButton::clicked, this, &SessionWizardDialog::clear_targets);
    connect(device_list, &QListWidget::itemChanged, this, &SessionWizardDialog::device_check_changed);
    return page;
}

QWidget* SessionWizardDialog::build_controls_page()
{
    auto* page = new QWidget(this);
    auto* group = new QGroupBox(QStringLiteral("CONTROLS"), page);
    mode_combo = new QComboBox(group);
    mode_combo->setObjectName(QStringLiteral("mode_combo"));
    mode_combo->addItems({kBlockEverythingMode, kEnableEverythingMode});
    start_monitors_check = new QCheckBox(QStringLiteral("Start app/browser monitors"), group);
    start_monitors_check->setObjectName(QStringLiteral("start_monitors_check"));
    start_monitors_check->setChecked(true);
    tarnwick_check = new QCheckBox(QStringLiteral("Enable Tarnwick"), group);
    tarnwick_check->setObjectName(QStringLiteral("tarnwick_check"));
    tarnwick_check->setChecked(true);
    start_locked_check = new QCheckBox(QStringLiteral("Start with PCs locked"), group);
    start_locked_check->setObjectName(QStringLiteral("start_locked_check"));
    lock_title_input = new QLineEdit(QStringLiteral("Session Started"), group);
    lock_title_input->setObjectName(QStringLiteral("lock_title_input"));
    lock_message_input = new QPlainTextEdit(kDefaultLockMessage, group);
    lock_message_input->setObjectName(QStringLiteral("lock_message_input"));
    lock_message_input->setFixedHeight(70);
    password_required_check = new QCheckBox(QStringLiteral("Require password to unlock"), group);
    password_required_check->setObjectName(QStringLiteral("password_required_check"));
    password_input = new QLineEdit(group);
    password_input->setObjectName(QStringLiteral("password_input"));
    password_input->setEchoMode(QLineEdit::Password);
    password_input->setPlaceholderText(QStringLiteral("Password required on target PC"));
    countdown_input = new QSpinBox(group);
    countdown_input->setObjectName(QStringLiteral("countdown_input"));
    countdown_input->setRange(0, 3600);
    countdown_input->setSuffix(QStringLiteral(" sec"));
    load_config_btn = new QPushButton(QStringLiteral("Load Config"), group);
    load_config_btn->setObjectName(QStringLiteral("load_config_btn"));
    config_summary_label = new QLabel(group);
    config_summary_label->setObjectName(QStringLiteral("config_summary_label"));
    config_summary_label->setWordWrap(true);

    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Mode:"), mode_combo);
    form->addRow(start_monitors_check);
    form->addRow(tarnwick_check);
    form->addRow(start_locked_check);
    form->addRow(QStringLiteral("Lock title:"), lock_title_input);
    form->addRow(QStringLiteral("Lock message:"), lock_message_input);
    form->addRow(password_required_check);
    form->addRow(QStringLiteral("Unlock password:"), password_input);
    form->addRow(QStringLiteral("Lock countdown:"), countdown_input);
    form->addRow(row_of(group, {load_config_btn}, false));
    form->addRow(QStringLiteral("Config:"), config_summary_label);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addStretch(1);

    connect(mode_combo, &QComboBox::currentIndexChanged, this, &SessionWizardDialog::refresh_config_summary);
    connect(start_locked_check, &QCheckBox::toggled, this, &SessionWizardDialog::set_lock_options_enabled);
    connect(password_required_check, &QCheckBox::toggled, this,
            [this] { set_lock_options_enabled(start_locked_check->isChecked()); });
    connect(load_config_btn, &QPushButton::clicked, this, &SessionWizardDialog::load_config);
    return page;
}

QWidget* SessionWizardDialog::build_submission_page()
{
    auto* page = new QWidget(this);
    auto* group = new QGroupBox(QStringLiteral("ATTENDANCE && SUBMISSION"), page); // "&&" shows one "&"
    attendance_check = new QCheckBox(QStringLiteral("Send attendance prompt during session"), group);
    attendance_check->setObjectName(QStringLiteral("attendance_check"));
    attendance_minutes_input = new QSpinBox(group);
    attendance_minutes_input->setObjectName(QStringLiteral("attendance_minutes_input"));
    attendance_minutes_input->setRange(0, 1440);
    attendance_minutes_input->setSuffix(QStringLiteral(" min after start"));
    attendance_minutes_input->setEnabled(false);
    attendance_dir_input = new QLineEdit(default_session_save_dir(QStringLiteral("attendance")), group);
    attendance_dir_input->setObjectName(QStringLiteral("attendance_dir_input"));
    attendance_browse_btn = new QPushButton(QStringLiteral("Browse"), group);
    attendance_browse_btn->setObjectName(QStringLiteral("attendance_browse_btn"));
    submission_check = new QCheckBox(QStringLiteral("Allow student submission"), group);
    submission_check->setObjectName(QStringLiteral("submission_check"));
    submission_check->setChecked(true);
    end_on_submit_check = new QCheckBox(QStringLiteral("End session after successful submission"), group);
    end_on_submit_check->setObjectName(QStringLiteral("end_on_submit_check"));
    end_on_submit_check->setChecked(true);
    lock_on_submit_check = new QCheckBox(QStringLiteral("Lock PC after successful submission"), group);
    lock_on_submit_check->setObjectName(QStringLiteral("lock_on_submit_check"));
    file_types_input = new QLineEdit(group);
    file_types_input->setObjectName(QStringLiteral("file_types_input"));
    file_types_input->setPlaceholderText(QStringLiteral(".pdf,.docx,.xlsx,.zip"));
    submission_dir_input = new QLineEdit(default_session_save_dir(QStringLiteral("submission")), group);
    submission_dir_input->setObjectName(QStringLiteral("submission_dir_input"));
    submission_browse_btn = new QPushButton(QStringLiteral("Browse"), group);
    submission_browse_btn->setObjectName(QStringLiteral("submission_browse_btn"));

    auto* form = new QFormLayout(group);
    auto* attendance_row = new QWidget(group);
    auto* attendance_layout = new QHBoxLayout(attendance_row);
    attendance_layout->setContentsMargins(0, 0, 0, 0);
    attendance_layout->addWidget(attendance_check);
    attendance_layout->addWidget(attendance_minutes_input);
    attendance_layout->addStretch(1);
    form->addRow(attendance_row);
    form->addRow(QStringLiteral("Attendance folder:"), row_of(group, {attendance_dir_input, attendance_browse_btn}));
    form->addRow(submission_check);
    form->addRow(end_on_submit_check);
    form->addRow(lock_on_submit_check);
    form->addRow(QStringLiteral("Submit file types:"), file_types_input);
    form->addRow(QStringLiteral("Submitted files folder:"),
                 row_of(group, {submission_dir_input, submission_browse_btn}));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addStretch(1);

    connect(attendance_check, &QCheckBox::toggled, attendance_minutes_input, &QWidget::setEnabled);
    connect(submission_check, &QCheckBox::toggled, this, &SessionWizardDialog::sync_submission_options);
    connect(attendance_browse_btn, &QPushButton::clicked, this,
            [this] { browse_directory(attendance_dir_input, QStringLiteral("Attendance Save Folder")); });
    connect(submission_browse_btn, &QPushButton::clicked, this,
            [this] { browse_directory(submission_dir_input, QStringLiteral("Submitted Files Folder")); });
    return page;
}

QWidget* SessionWizardDialog::build_review_page()
{
    auto* page = new QWidget(this);
    auto* group = new QGroupBox(QStringLiteral("REVIEW"), page);
    review_label = new QLabel(group);
    review_label->setObjectName(QStringLiteral("review_label"));
    review_label->setWordWrap(true);
    review_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(review_label);
    group_layout->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    return page;
}

SessionForm SessionWizardDialog::form() const
{
    SessionForm f;
    f.name = name_input->text();
    f.range_mode = schedule_mode_combo->currentData().toString() == QLatin1String("range");
    f.duration = duration_input->value();
    f.start = start_time_input->time();
    f.end = end_time_input->time();
    f.attendance_on = attendance_check->isChecked();
    f.attendance_minutes = attendance_minutes_input->value();
    f.mode = mode_combo->currentText();
    f.start_monitors = start_monitors_check->isChecked();
    f.tarnwick_enabled = tarnwick_check->isChecked();
    f.start_locked = start_locked_check->isChecked();
    f.lock_title = lock_title_input->text();
    f.lock_message = lock_message_input->toPlainText();
    f.password_required = password_required_check->isChecked();
    f.password = password_input->text();
    f.countdown = countdown_input->value();
    f.attendance_dir = attendance_dir_input->text();
    f.submission_enabled = submission_check->isChecked();
    f.end_on_submit = end_on_submit_check->isChecked();
    f.lock_on_submit = lock_on_submit_check->isChecked();
    f.file_types = file_types_input->text();
    f.submission_dir = submission_dir_input->text();
    f.config = config_;
    f.lab_filter = lab_filter_combo->currentData().toString();
    f.targets = targets_;
    return f;
}

void SessionWizardDialog::set_form(const SessionForm& f)
{
    name_input->setText(f.name);
    schedule_mode_combo->setCurrentIndex(f.range_mode ? 1 : 0);
    duration_input->setValue(f.duration);
    start_time_input->setTime(f.start);
    end_time_input->setTime(f.end);
    attendance_check->setChecked(f.attendance_on);
    attendance_minutes_input->setValue(f.attendance_minutes);
    mode_combo->setCurrentText(f.mode);
    start_monitors_check->setChecked(f.start_monitors);
    tarnwick_check->setChecked(f.tarnwick_enabled);
    start_locked_check->setChecked(f.start_locked);
    lock_title_input->setText(f.lock_title);
    if (lock_message_input->toPlainText() != f.lock_message)
        lock_message_input->setPlainText(f.lock_message);
    password_required_check->setChecked(f.password_required);
    password_input->setText(f.password);
    countdown_input->setValue(f.countdown);
    attendance_dir_input->setText(f.attendance_dir);
    submission_check->setChecked(f.submission_enabled);
    end_on_submit_check->setChecked(f.end_on_submit);
    lock_on_submit_check->setChecked(f.lock_on_submit);
    file_types_input->setText(f.file_types);
    submission_dir_input->setText(f.submission_dir);
    config_ = f.config;
    targets_ = f.targets;
    const int lab_index = lab_filter_combo->findData(f.lab_filter);
    if (lab_index >= 0 && lab_index != lab_filter_combo->currentIndex())
        lab_filter_combo->setCurrentIndex(lab_index); // refills the list
    else
        refresh_device_list();
    refresh_config_summary();
    set_lock_options_enabled(start_locked_check->isChecked());
    sync_schedule_fields();
    sync_submission_options();
}

void SessionWizardDialog::warn(const Refusal& refusal)
{
    prompter_->warning(refusal.title.toStdString(), refusal.text.toStdString());
}

Json SessionWizardDialog::session_options() const
{
    return session_options_document(form(), QDate::currentDate());
}

QString SessionWizardDialog::schedule_summary(const Json& options)
{
    return tarnwick::monitor::schedule_summary(options);
}

QStringList SessionWizardDialog::selected_devices() const
{
    return QStringList(targets_.begin(), targets_.end());
}

void SessionWizardDialog::set_selected_devices(const QStringList& names)
{
    targets_ = std::set<QString>(names.begin(), names.end());
    const QSignalBlocker blocker(device_list);
    for (int i = 0; i < device_list->count(); ++i) {
        QListWidgetItem* item = device_list->item(i);
        item->setCheckState(targets_.count(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
    }
    update_target_summary();
}

// --- presets and option loading ---

void SessionWizardDialog::apply_session_options(const Json& options, const QString& lab)
{
    SessionForm f = form();
    tarnwick::monitor::apply_session_options(f, options, lab, labs_, available_);
    set_form(f);
}

Json SessionWizardDialog::load_presets() const
{
    return tarnwick::monitor::load_presets(*store_);
}

void SessionWizardDialog::save_presets()
{
    tarnwick::monitor::save_presets(*store_, presets_);
}

void SessionWizardDialog::refresh_preset_combo()
{
    const QString current = preset_combo->currentText();
    const QStringList names = preset_names(presets_);
    {
        const QSignalBlocker blocker(preset_combo);
        preset_combo->clear();
        preset_combo->addItems(names);
        const int index = preset_combo->findText(current);
        preset_combo->setCurrentIndex(index >= 0 ? index : (names.isEmpty() ? -1 : 0));
    }
    preset_load_btn->setEnabled(!names.isEmpty());
    preset_delete_btn->setEnabled(!names.isEmpty());
}

void SessionWizardDialog::save_current_preset()
{
    const QString proposal = proposed_preset_name(preset_combo->currentText(), name_input->text());
    const auto answer = prompter_->ask_text("Save Preset", "Preset name:", proposal.toStdString());
    if (!answer)
        return;
    const QString name = q(*answer).trimmed();
    if (name.isEmpty())
        return;
    const std::string key = name.toStdString();
    if (presets_.contains(key) && !prompter_->confirm("Replace Preset", "Replace the existing preset '" + key + "'?"))
        return;
    Json updated = presets_;
    updated[key] = make_preset(name, lab_filter_combo->currentData().toString(), session_options());
    try {
        tarnwick::monitor::save_presets(*store_, updated);
    } catch (const std::exception& e) {
        prompter_->warning("Preset Error", std::string("Could not save the preset: ") + e.what());
        return;
    }
    presets_ = std::move(updated);
    refresh_preset_combo();
    preset_combo->setCurrentText(name);
}

void SessionWizardDialog::load_selected_preset()
{
    const QString name = preset_combo->currentText().trimmed();
    const std::string key = name.toStdString();
    const auto it = presets_.find(key);
    if (it == presets_.end() || !it->is_object())
        return;
    const Json options = it->contains("options") ? it->at("options") : Json::object();
    if (!options.is_object()) {
        prompter_->warning("Preset Error", "Preset '" + key + "' is not valid.");
        return;
    }
    apply_session_options(options, text_of(*it, "lab"));
}

void SessionWizardDialog::delete_selected_preset()
{
    const QString name = preset_combo->currentText().trimmed();
    if (name.isEmpty())
        return;
    const std::string key = name.toStdString();
    if (!prompter_->confirm("Delete Preset", "Delete preset '" + key + "'?"))
        return;
    Json updated = presets_;
    updated.erase(key);
    try {
        tarnwick::monitor::save_presets(*store_, updated);
    } catch (const std::exception& e) {
        prompter_->warning("Preset Error", std::string("Could not delete the preset: ") + e.what());
        return;
    }
    presets_ = std::move(updated);
    refresh_preset_combo();
}

void SessionWizardDialog::load_config()
{
    const auto path = picker_->choose_open_file("Load Session Config", "JSON Files (*.json)");
    if (!path)
        return;
    const LoadedConfig loaded = read_policy_file(q(*path));
    if (!loaded.document) {
        prompter_->warning("Config Error", "Could not load config: " + loaded.error.toStdString());
        return;
    }
    SessionForm f = form();
    apply_policy_document(f, *loaded.document, labs_, available_);
    set_form(f);
}

// --- steps ---

QStringList SessionWizardDialog::step_titles()
{
    return {QStringLiteral("1 of 5: Session Details"), QStringLiteral("2 of 5: Target PCs"),
            QStringLiteral("3 of 5: Controls"), QStringLiteral("4 of 5: Attendance & Submission"),
            QStringLiteral("5 of 5: Review & Start")};
}

void SessionWizardDialog::update_step()
{
    pages->setCurrentIndex(step_ - 1);
    step_title->setText(step_titles().at(step_ - 1));
    back_btn->setEnabled(step_ > 1);
    next_btn->setText(step_ == 5 ? QStringLiteral("Start Session") : QStringLiteral("Next"));
    if (step_ == 5)
        refresh_review();
}

void SessionWizardDialog::previous_step()
{
    if (step_ > 1) {
        --step_;
        update_step();
    }
}

void SessionWizardDialog::next_step()
{
    if (!validate_step(step_))
        return;
    if (step_ == 5) {
        validate_and_accept();
        return;
    }
    ++step_;
    update_step();
}

bool SessionWizardDialog::validate_step(int step)
{
    if (const auto refusal = step_refusal(step, form().fields())) {
        warn(*refusal);
        return false;
    }
    return true;
}

void SessionWizardDialog::validate_and_accept()
{
    if (const auto refusal = final_refusal(form().fields())) {
        warn(*refusal);
        return;
    }
    accept();
}

void SessionWizardDialog::refresh_review()
{
    review_label->setText(review_text(session_options()));
}

// --- fields ---

QString SessionWizardDialog::default_session_save_dir(const QString& name) const
{
    QString stored;
    try {
        const QVariant value = store_->value(QStringLiteral("sessions/") + name + QStringLiteral("_save_dir"));
        if (value.typeId() == QMetaType::QString)
            stored = value.toString();
    } catch (const std::exception&) {
        // An unreadable store leaves the folder at its default.
    }
    return tarnwick::monitor::default_session_save_dir(name, stored, QDir::homePath(), QDir::currentPath());
}

void SessionWizardDialog::browse_directory(QLineEdit* edit, const QString& title)
{
    const QString start = edit->text().trimmed().isEmpty() ? QDir::homePath() : edit->text().trimmed();
    const auto folder = picker_->choose_folder(title.toStdString(), start.toStdString());
    if (folder && !folder->empty())
        edit->setText(q(*folder));
}

void SessionWizardDialog::set_lock_options_enabled(bool enabled)
{
    lock_title_input->setEnabled(enabled);
    lock_message_input->setEnabled(enabled);
    password_required_check->setEnabled(enabled);
    countdown_input->setEnabled(enabled);
    password_input->setEnabled(enabled && password_required_check->isChecked());
}

void SessionWizardDialog::refresh_config_summary()
{
    config_summary_label->setText(config_summary(config_, mode_combo->currentText()));
}

void SessionWizardDialog::refresh_device_list()
{
    const QSignalBlocker blocker(device_list);
    device_list->clear();
    for (int index :
         visible_device_indices(devices_, lab_filter_combo->currentData().toString(), device_search_input->text())) {
        const SessionDevice& device = devices_[static_cast<std::size_t>(index)];
        auto* item = new QListWidgetItem(device_item_text(device), device_list);
        item->setData(Qt::UserRole, device.first);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(targets_.count(device.first) ? Qt::Checked : Qt::Unchecked);
    }
    update_target_summary();
}

void SessionWizardDialog::select_visible_devices()
{
    const QSignalBlocker blocker(device_list);
    for (int i = 0; i < device_list->count(); ++i) {
        QListWidgetItem* item = device_list->item(i);
        item->setCheckState(Qt::Checked);
        targets_.insert(item->data(Qt::UserRole).toString());
    }
    update_target_summary();
}

void SessionWizardDialog::clear_targets()
{
    const QSignalBlocker blocker(device_list);
    for (int i = 0; i < device_list->count(); ++i) {
        QListWidgetItem* item = device_list->item(i);
        item->setCheckState(Qt::Unchecked);
        targets_.erase(item->data(Qt::UserRole).toString());
    }
    update_target_summary();
}

void SessionWizardDialog::device_check_changed(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString pc = item->data(Qt::UserRole).toString();
    if (item->checkState() == Qt::Checked)
        targets_.insert(pc);
    else
        targets_.erase(pc);
    update_target_summary();
}

void SessionWizardDialog::update_target_summary()
{
    target_summary->setText(QString::number(targets_.size()) + QStringLiteral(" selected"));
}

void SessionWizardDialog::sync_schedule_fields()
{
    const bool range = schedule_mode_combo->currentData().toString() == QLatin1String("range");
    details_form_->setRowVisible(duration_input, !range);
    details_form_->setRowVisible(start_time_input, range);
    details_form_->setRowVisible(end_time_input, range);
}

void SessionWizardDialog::sync_submission_options()
{
    const bool enabled = submission_check->isChecked();
    end_on_submit_check->setEnabled(enabled);
    lock_on_submit_check->setEnabled(enabled);
    file_types_input->setEnabled(enabled);
    submission_dir_input->setEnabled(enabled);
    submission_browse_btn->setEnabled(enabled);
}

int SessionWizardDialog::effective_duration_minutes() const
{
    return tarnwick::monitor::effective_duration_minutes(form().fields());
}

bool SessionWizardDialog::validate_schedule() const
{
    return schedule_valid(form().fields());
}

QStringList SessionWizardDialog::normalise_file_types(const QString& text)
{
    return tarnwick::monitor::normalise_file_types(text);
}

} // namespace tarnwick::monitor
