#include "server/ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/session_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "server/ui/tabs/status_content_tab.h"

namespace tarnwick::monitor {

void MainWindow::connect_signals()
{
    // Connection page.
    connect(tab_conn->btn_connect, &QPushButton::clicked, this, [this] { toggle_conn(); });
    connect(tab_conn, &ConnTab::settings_changed, this, [this](const Json& s) { apply_tcp_settings(s, true); });

    // Settings page.
    connect(tab_settings, &SettingsTab::save_requested, this, [this](const Json& p) { save_monitor_preferences(p); });
    connect(tab_settings, &SettingsTab::connections_export_requested, this, [this] { export_pc_connections(); });
    connect(tab_settings, &SettingsTab::connections_import_requested, this, [this] { import_pc_connections(); });
    connect(tab_settings, &SettingsTab::rules_export_requested, this, [this] { export_policy_rules(); });
    connect(tab_settings, &SettingsTab::rules_import_requested, this, [this] { import_policy_rules(); });
    connect(tab_settings, &SettingsTab::reset_layout_requested, this, [this] { reset_monitor_layout(); });
    connect(tab_settings, &SettingsTab::diagnostics_requested, this, [this] { export_monitor_diagnostics(); });

    // Dashboard.
    connect(tab_home, &DashboardTab::view_live_map_requested, this, [this] { show_page(LABS); });
    connect(tab_home, &DashboardTab::metric_requested, this,
            [this](const QString& key) { open_dashboard_metric(key); });
    connect(tab_home, &DashboardTab::start_session_requested, this, [this] { start_session("ALL"); });
    connect(tab_home, &DashboardTab::stop_sessions_requested, this, [this] { stop_all_sessions(); });
    connect(tab_home, &DashboardTab::push_config_requested, this, [this] { broadcast_config("ALL"); });
    connect(tab_home, &DashboardTab::acknowledge_incidents_requested, this,
            [this] { incidents().acknowledge_all_incidents(); });

    // Policies page, with its auto-sync switch.
    connect(tab_conf->btn_add_app, &QPushButton::clicked, this,
            [this] { add_editable(tab_conf->app_list_widget, QString(), Json(true)); });
    connect(tab_conf->btn_add_rule, &QPushButton::clicked, this,
            [this] { add_editable(tab_conf->rule_list_widget, QString(), Json(true)); });
    connect(tab_conf->btn_broadcast, &QPushButton::clicked, this, [this] { broadcast_config("ALL"); });
    connect(tab_conf->btn_save, &QPushButton::clicked, this, [this] { save_config_file(); });
    connect(tab_conf->btn_load, &QPushButton::clicked, this, [this] { load_config_file(); });
    connect(tab_conf->btn_admin_password, &QPushButton::clicked, this, [this] { update_admin_password(); });
    connect(tab_conf->btn_push_update_config, &QPushButton::clicked, this,
            [this] { push_update_config_to_selected_or_all(); });
    connect(tab_conf->btn_check_updates, &QPushButton::clicked, this, [this] { check_updates_for_selected_or_all(); });
    connect(tab_conf->btn_install_updates, &QPushButton::clicked, this, [this] { update_selected_or_all_agents(); });
    connect(tab_conf->mode_drop, &QComboBox::currentTextChanged, this, [this] { refresh_rule_list_ui(); });
    connect(tab_conf->chk_auto_sync_desired, &QCheckBox::toggled, this, [this](bool on) { set_auto_sync(on); });
    set_auto_sync(tab_conf->chk_auto_sync_desired->isChecked());

    // Sessions page.
    connect(tab_session, &SessionTab::start_session_requested, this, [this] { start_session("ALL"); });
    connect(tab_session, &SessionTab::end_session_requested, this, [this] { end_session("ALL"); });
    connect(tab_session, &SessionTab::stop_all_sessions_requested, this, [this] { stop_all_sessions(); });
    connect(tab_session, &SessionTab::open_labs_requested, this, [this] { open_session_labs(); });
    connect(tab_session, &SessionTab::attendance_requested, this, [this] { request_current_session_attendance(); });
    connect(tab_session, &SessionTab::push_policy_requested, this, [this] { push_current_session_policy(); });
    connect(tab_session, &SessionTab::update_time_requested, this, [this] { update_current_session_time(); });

    // Files, status content and applied rules pages.
    connect(tab_collect, &CollectTab::collect_requested, this, [this](const Json& r) { collect_files(r); });
    connect(tab_collect, &CollectTab::distribute_requested, this, [this](const Json& r) { distribute_files(r); });
    connect(tab_collect, &CollectTab::delete_requested, this, [this](const Json& r) { delete_files(r); });
    connect(tab_status_content, &StatusContentTab::content_requested, this,
            [this](const Json& r) { show_status_content(r); });
    connect(tab_applied_rules, &AppliedRulesTab::snapshots_requested, this,
            [this] { request_applied_rule_snapshots(); });

    // Labs page.
    connect(tab_map->device_list, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { show_device_context_menu(position); });
    connect(tab_map->device_list, &QListWidget::currentItemChanged, this, [this] { update_selected_device_details(); });
    connect(tab_map->device_list, &QListWidget::itemSelectionChanged, this,
            [this] { update_selected_device_details(); });
    connect(tab_map, &DeviceMapTab::device_filter_changed, this, [this] { schedule_device_map_refresh(120); });
    connect(tab_map, &DeviceMapTab::file_collection_requested, this, [this] { show_page(COLLECT); });
    connect(tab_map, &DeviceMapTab::request_files_requested, this, [this] { request_files_from_selected(); });
    connect(tab_map, &DeviceMapTab::reboot_requested, this, [this] { reboot_selected_devices(); });
    connect(tab_map, &DeviceMapTab::shutdown_requested, this, [this] { shutdown_selected_devices(); });
    connect(tab_map->refresh_btn, &QPushButton::clicked, this, [this] { request_status("ALL", false); });
    connect(tab_map->scan_btn, &QPushButton::clicked, this, [this] { request_status("ALL", true); });
    connect(tab_map, &DeviceMapTab::device_view_requested, this,
            [this](const QString& pc_name) { open_screen_viewer(pc_name); });
    connect(tab_map, &DeviceMapTab::push_config_requested, this, [this] { push_config_to_selected_or_all(); });
    connect(tab_map, &DeviceMapTab::start_session_requested, this, [this] { start_session_for_device_scope(); });
    connect(tab_map, &DeviceMapTab::end_session_requested, this, [this] { end_session_for_device_scope(); });
    connect(tab_map, &DeviceMapTab::acknowledge_incident_requested, this,
            [this] { incidents().acknowledge_map_incidents(selected_device_names()); });
    connect(tab_map, &DeviceMapTab::block_screen_requested, this, [this] { quick_block_screen(); });
    connect(tab_map, &DeviceMapTab::unlock_screen_requested, this, [this] { quick_unlock_screen(); });

    // Control page: the selected PCs only, so its unlock never reaches PCs beyond the selection
    // (the map's and the Control menu's unlock go through quick_unlock_screen).
    const std::pair<QPushButton*, std::pair<const char*, Json>> selected_commands[] = {
        {tab_ctrl->refresh_selected_btn, {"get_status", Json::object()}},
        {tab_ctrl->show_agent_btn, {"show_status", Json::object()}},
        {tab_ctrl->unlock_selected_btn, {"unlock_screen", Json::object()}},
        {tab_ctrl->start_selected_btn, {"start", Json::object()}},
        {tab_ctrl->stop_selected_btn, {"stop", Json::object()}},
        {tab_ctrl->usb_on_btn, {"set_tarnwick", Json{{"enabled", true}}}},
        {tab_ctrl->usb_off_btn, {"set_tarnwick", Json{{"enabled", false}}}},
        {tab_ctrl->screenshot_btn, {"take_screenshot", Json::object()}},
        {tab_ctrl->startup_on_btn, {"set_start_with_windows", Json{{"enabled", true}}}},
        {tab_ctrl->startup_off_btn, {"set_start_with_windows", Json{{"enabled", false}}}},
    };
    for (const auto& [button, command] : selected_commands)
        connect(button, &QPushButton::clicked, this,
                [this, name = std::string(command.first), params = command.second] {
                    send_selected_command(name, params);
                });
    connect(tab_ctrl->lock_selected_btn, &QPushButton::clicked, this, [this] { quick_block_screen(); });
    connect(tab_ctrl->attendance_btn, &QPushButton::clicked, this, [this] { prompt_attendance_for_selected(); });
    connect(tab_ctrl->ack_incident_btn, &QPushButton::clicked, this,
            [this] { incidents().acknowledge_selected_incident(selected_device_names()); });

    // The incident banner's buttons.
    connect(incident_view_btn, &QPushButton::clicked, this, [this] { view_current_incident(); });
    connect(incident_ack_btn, &QPushButton::clicked, this, [this] { acknowledge_current_incident(); });

    connect_tcp_worker_signals();
}

} // namespace tarnwick::monitor
