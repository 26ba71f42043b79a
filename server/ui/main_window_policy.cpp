#include "server/ui/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSysInfo>

#include <algorithm>

#include "protocol/json_access.h"
#include "server/app/app_icons.h"
#include "server/app/console_concerns.h"
#include "server/app/value_rules.h"
#include "server/config/monitor_store.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/editable_item.h"
#include "server/ui/tabs/session_tab.h"

namespace tarnwick::monitor {
namespace {

EditableItem* row_widget(const QListWidget* list, int row)
{
    return qobject_cast<EditableItem*>(list->itemWidget(list->item(row)));
}

QStringList actions_of(const Json& rule)
{
    QStringList out;
    const Json* actions = protocol::find_member(rule, "actions");
    if (actions && actions->is_array())
        for (const auto& action : *actions)
            out << text_of(action);
    return out;
}

// Writes `update` key by key into the PC's state, making the record when there is none.
Json& merge_into_state(DeviceRecordMap& devices, const std::string& name, const Json& update)
{
    Json& record = devices[name];
    if (!record.is_object())
        record = Json::object();
    Json& state = record["state"];
    if (!state.is_object())
        state = Json::object();
    if (update.is_object())
        for (const auto& [key, value] : update.items())
            state[key] = value;
    return state;
}

class WindowDesiredState : public DesiredStateConcern {
public:
    explicit WindowDesiredState(MainWindow& window) : window_(window) {}
    void sync_desired_config_to_device(const std::string& pc_name) override
    {
        window_.sync_desired_config_to_device(pc_name);
    }
    void sync_desired_blockscreen_to_device(const std::string& pc_name) override
    {
        window_.sync_desired_blockscreen_to_device(pc_name);
    }
    Json config_push_outcome(const std::string& pc_name, bool ok, const std::string& message) override
    {
        return window_.config_push_outcome(pc_name, ok, message);
    }
    void remember_desired_blockscreen(const Json& params) override { window_.remember_desired_blockscreen(params); }
    void clear_desired_blockscreen() override { window_.clear_desired_blockscreen(); }

private:
    MainWindow& window_;
};

} // namespace

DesiredStateConcern& MainWindow::desired_state_concern()
{
    if (!desired_state_face)
        desired_state_face = std::make_shared<WindowDesiredState>(*this);
    return *desired_state_face;
}

void MainWindow::init_policy_state()
{
    desired_state = std::make_unique<DesiredState>(*this, *this, *clock_, device_records->devices_for_concerns());
    desired_state->set_map_refresh_hook([this] { schedule_device_map_refresh(); });
    policy_document = std::make_unique<PolicyDocument>(*this, prompter(), *this, *settings, *desired_state);
}

PolicyForm MainWindow::policy_form() const
{
    PolicyForm form;
    QListWidget* apps = tab_conf->app_list_widget;
    for (int i = 0; i < apps->count(); ++i)
        if (EditableItem* row = row_widget(apps, i))
            form.apps.push_back({row->line_edit->text().toStdString(), row->checkbox->isChecked()});
    form.mode = tab_conf->mode_drop->currentText().toStdString();
    QListWidget* rules = tab_conf->rule_list_widget;
    for (int i = 0; i < rules->count(); ++i)
        if (EditableItem* row = row_widget(rules, i))
            form.rules.push_back({row->line_edit->text().toStdString(), row->rule_value()});
    form.session.name = tab_session->session_name_input->text().toStdString();
    form.session.duration_minutes = tab_session->session_duration_spin->value();
    form.session.start_monitors = tab_session->chk_session_start_monitors->isChecked();
    form.session.tarnwick_enabled = tab_session->chk_session_tarnwick->isChecked();
    form.updates.version_url = tab_conf->update_version_url_input->text().toStdString();
    form.updates.app_url = tab_conf->update_app_url_input->text().toStdString();
    form.updates.interval = tab_conf->update_interval_spin->value();
    form.updates.enabled = tab_conf->chk_update_enabled->isChecked();
    form.updates.auto_install = tab_conf->chk_update_auto_install->isChecked();
    form.updates.silent = tab_conf->chk_update_silent->isChecked();
    form.persist = tab_conf->chk_persist_device_db->isChecked();
    return form;
}

void MainWindow::show_policy_form(const PolicyForm& form)
{
    tab_conf->app_list_widget->clear();
    for (const auto& app : form.apps)
        add_editable(tab_conf->app_list_widget, QString::fromStdString(app.name), Json(app.blocked));
    {
        // The rows come with the form; a mode change must not rebuild them from the cache.
        const QSignalBlocker blocker(tab_conf->mode_drop);
        const int index = tab_conf->mode_drop->findText(QString::fromStdString(form.mode));
        if (index >= 0)
            tab_conf->mode_drop->setCurrentIndex(index);
    }
    tab_conf->rule_list_widget->clear();
    for (const auto& rule : form.rules)
        add_editable(tab_conf->rule_list_widget, QString::fromStdString(rule.keyword), rule.value);

    tab_session->session_name_input->setText(QString::fromStdString(form.session.name));
    tab_session->session_duration_spin->setValue(static_cast<int>(form.session.duration_minutes));
    tab_session->chk_session_start_monitors->setChecked(form.session.start_monitors);
    tab_session->chk_session_tarnwick->setChecked(form.session.tarnwick_enabled);

    tab_conf->update_version_url_input->setText(QString::fromStdString(form.updates.version_url));
    tab_conf->update_app_url_input->setText(QString::fromStdString(form.updates.app_url));
    tab_conf->update_interval_spin->setValue(static_cast<int>(form.updates.interval));
    tab_conf->chk_update_enabled->setChecked(form.updates.enabled);
    tab_conf->chk_update_auto_install->setChecked(form.updates.auto_install);
    tab_conf->chk_update_silent->setChecked(form.updates.silent);
}

void MainWindow::load_config_file(const std::optional<QString>& path, const Json& document)
{
    std::optional<PolicyForm> loaded;
    if (document.is_object()) {
        loaded = policy_document->load_config_document(document, LOCAL_POLICY_SOURCE, policy_form());
    } else {
        QString file = path.value_or(QString());
        if (!path) {
            const auto chosen = bundle_prompter().open_file("Open Configuration");
            if (!chosen)
                return;
            file = QString::fromStdString(*chosen);
        }
        loaded = policy_document->load_config_file(file, policy_form());
    }
    if (loaded)
        show_policy_form(*loaded);
}

void MainWindow::save_config_file()
{
    const auto chosen = bundle_prompter().save_file("Save Configuration", "tarnwick_config.json");
    if (!chosen)
        return;
    policy_document->save_config_file(QString::fromStdString(*chosen), policy_form());
}

Json MainWindow::get_current_config_dict() const
{
    return policy_document->get_current_config_dict(policy_form());
}

void MainWindow::apply_imported_policy(const Json& document)
{
    show_policy_form(policy_document->apply_imported_policy(document, policy_form()));
}

void MainWindow::add_editable(QListWidget* list, const QString& text, const Json& value)
{
    const bool app_row = list == tab_conf->app_list_widget;
    EditableItem* row = nullptr;
    if (app_row) {
        row = new EditableItem(text, truthy(value), std::nullopt, false, true, true);
    } else {
        const Json rule = normalize_rule_value(value);
        row = new EditableItem(text, truthy(rule, "enabled"), actions_of(rule), true, false, false);
    }
    auto* item = new QListWidgetItem(list);
    // Only the height: the row takes the list's width instead of scrolling sideways.
    item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
    list->setItemWidget(item, row);

    connect(row->delete_btn, &QPushButton::clicked, this, [this, list, item, row, app_row] {
        const int index = list->row(item);
        if (index < 0)
            return;
        list->removeItemWidget(item);
        delete list->takeItem(index);
        // The click is still being delivered to the row's button.
        row->deleteLater();
        if (!app_row)
            save_current_rules_to_cache();
    });
    if (app_row) {
        update_app_row_icon(item, text);
        connect(row->line_edit, &QLineEdit::textChanged, this,
                [this, item](const QString& value) { update_app_row_icon(item, value); });
        connect(row->browse_btn, &QPushButton::clicked, this, [this, item] { choose_app_for_row(item); });
        return;
    }
    connect(row->line_edit, &QLineEdit::textChanged, this, [this] { save_current_rules_to_cache(); });
    connect(row->checkbox, &QCheckBox::toggled, this, [this] { save_current_rules_to_cache(); });
    for (QAction* entry : row->action_items)
        connect(entry, &QAction::toggled, this, [this] { save_current_rules_to_cache(); });
}

void MainWindow::save_current_rules_to_cache()
{
    const PolicyForm form = policy_form();
    policy_document->save_current_rules_to_cache(form.mode, form.rules);
}

void MainWindow::refresh_rule_list_ui()
{
    tab_conf->rule_list_widget->clear();
    for (const auto& rule : policy_document->refresh_rule_list_ui(tab_conf->mode_drop->currentText().toStdString()))
        add_editable(tab_conf->rule_list_widget, QString::fromStdString(rule.keyword), rule.value);
}

void MainWindow::choose_app_for_row(QListWidgetItem* row)
{
    auto* editable = qobject_cast<EditableItem*>(row ? row->listWidget()->itemWidget(row) : nullptr);
    if (!editable)
        return;
    const bool windows = QSysInfo::kernelType() == QLatin1String("winnt");
    QString folder = windows ? qEnvironmentVariable("ProgramFiles") : QStringLiteral("/usr/bin");
    if (folder.isEmpty())
        folder = QDir::currentPath();
    const QString filter =
        windows ? QStringLiteral("Applications (*.exe);;All Files (*)") : QStringLiteral("Applications (*)");
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Choose Application"), folder, filter);
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    editable->line_edit->setText(info.fileName());
    editable->set_icon(QFileIconProvider().icon(info));
}

void MainWindow::update_app_row_icon(QListWidgetItem* row, const QString& value)
{
    auto* editable = qobject_cast<EditableItem*>(row ? row->listWidget()->itemWidget(row) : nullptr);
    if (!editable)
        return;
    const QString text = value.trimmed();
    if (text.isEmpty()) {
        editable->set_icon(QIcon());
        return;
    }
    // A row names a program by path or by its file name; either is found where it is installed.
    const QFileInfo typed(text);
    const QString name = typed.fileName().isEmpty() ? text : typed.fileName();
    const QString found = find_app_icon_path(typed.isFile() ? text : QString(), name);
    editable->set_icon(found.isEmpty() ? QIcon() : QFileIconProvider().icon(QFileInfo(found)));
}

Json MainWindow::update_config_from_form() const
{
    return monitor::update_config_from_form(policy_form().updates);
}

void MainWindow::apply_update_config_to_form(const Json& updates)
{
    PolicyForm form = policy_form();
    form.updates = monitor::apply_update_config_to_form(updates, form.updates);
    tab_conf->update_version_url_input->setText(QString::fromStdString(form.updates.version_url));
    tab_conf->update_app_url_input->setText(QString::fromStdString(form.updates.app_url));
    tab_conf->update_interval_spin->setValue(static_cast<int>(form.updates.interval));
    tab_conf->chk_update_enabled->setChecked(form.updates.enabled);
    tab_conf->chk_update_auto_install->setChecked(form.updates.auto_install);
    tab_conf->chk_update_silent->setChecked(form.updates.silent);
}

Json MainWindow::build_desired_config_commands() const
{
    return policy_document->build_desired_config_commands(policy_form());
}

Json MainWindow::build_config_commands_from_dict(const Json& document, const std::string& mode, bool persist) const
{
    return monitor::build_config_commands_from_dict(document, mode, persist);
}

void MainWindow::broadcast_config(const Json& target)
{
    policy_document->broadcast_config(target, policy_form(), transport_running());
    refresh_config_status_views();
}

void MainWindow::push_config_to_selected_or_all()
{
    policy_document->push_config_to_selected_or_all(selected_device_names(), policy_form(), transport_running());
    refresh_config_status_views();
}

bool MainWindow::push_config_commands(const Json& target, const Json& push)
{
    return desired_state->push_config_commands(target, push);
}

void MainWindow::set_auto_sync(bool on)
{
    desired_state->set_auto_sync(on);
}

void MainWindow::sync_connected_device(const std::string& name)
{
    if (name.empty())
        return;
    desired_state->device_connected(name);
    sync_desired_config_to_device(name);
    sync_desired_blockscreen_to_device(name);
}

void MainWindow::sync_desired_config_to_device(const std::string& name)
{
    desired_state->sync_desired_config_to_device(name);
}

void MainWindow::sync_desired_blockscreen_to_device(const std::string& name)
{
    desired_state->sync_desired_blockscreen_to_device(name);
}

Json MainWindow::config_push_outcome(const std::string& name, bool ok, const std::string& message)
{
    return desired_state->config_push_outcome(name, ok, message);
}

void MainWindow::handle_config_push_outcome(const std::string& name, bool ok, const std::string& message)
{
    if (name.empty())
        return;
    const Json update = config_push_outcome(name, ok, message);
    Json& state = merge_into_state(device_records->devices_for_concerns(), name, update);
    state["config_status"] = *resolve_device_config_status(name, state);
    schedule_device_map_refresh();
    refresh_config_status_views();
    sync_desired_config_to_device(name);
    sync_desired_blockscreen_to_device(name);
}

void MainWindow::handle_config_snapshot(const std::string& name, const Json& reply_state)
{
    if (name.empty() || !reply_state.is_object())
        return;
    Json update = Json::object();
    for (const char* key : {"current_config", "config_revision", "config_snapshot_received"})
        if (const Json* value = protocol::find_member(reply_state, key))
            update[key] = *value;
    Json& state = merge_into_state(device_records->devices_for_concerns(), name, update);
    state["config_status"] = *resolve_device_config_status(name, state);
    schedule_device_map_refresh();
    refresh_config_status_views();
    sync_desired_config_to_device(name);
    sync_desired_blockscreen_to_device(name);
}

bool MainWindow::request_agent_config_snapshot(const std::string& name)
{
    return desired_state->request_agent_config_snapshot(name);
}

void MainWindow::request_applied_rule_snapshots()
{
    desired_state->request_applied_rule_snapshots(prompter(), transport_running());
}

void MainWindow::remember_desired_blockscreen(const Json& params)
{
    desired_state->remember_desired_blockscreen(params);
}

void MainWindow::clear_desired_blockscreen()
{
    desired_state->clear_desired_blockscreen();
}

std::optional<Json> MainWindow::resolve_device_config_status(const std::string& name, const Json& state)
{
    return desired_state->resolve_device_config_status(name, state);
}

void MainWindow::refresh_config_status_views()
{
    Json table = Json::object();
    for (auto& [name, record] : device_records->devices_for_concerns()) {
        if (!record.is_object())
            continue;
        Json& state = record["state"];
        if (!state.is_object())
            state = Json::object();
        state["config_status"] = *resolve_device_config_status(name, state);
        table[name] = record;
    }
    if (tab_applied_rules)
        tab_applied_rules->set_devices(table);
}

} // namespace tarnwick::monitor
