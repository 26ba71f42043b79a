#include "server/ui/main_window.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "server/app/value_rules.h"
#include "server/ui/device_icons.h"
#include "server/ui/device_map_filler.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/device_map_tab.h"

namespace tarnwick::monitor {

namespace {

QString item_pc_name(const QListWidgetItem* item)
{
    return device_item_name(item->data(Qt::UserRole).toString(), item->text());
}

} // namespace

void MainWindow::init_device_records()
{
    device_records = std::make_unique<DeviceRecords>(*clock_, this);
    incidents_ = std::make_unique<Incidents>(*device_records, *this, prompter(), *clock_, this);
    device_icons = std::make_unique<DeviceIconBuilder>();
}

void MainWindow::upsert_device(const std::string& pc_name, Json state)
{
    device_records->upsert_device(pc_name, std::move(state));
}

bool MainWindow::set_device_online(const std::string& pc_name, bool online)
{
    const bool known = device_records->set_online(pc_name, online);
    if (known)
        schedule_device_map_refresh(merge_refresh_delay_ms);
    return known;
}

bool MainWindow::note_heartbeat(const std::string& pc_name, const Json& state)
{
    return device_records->note_heartbeat(pc_name, state);
}

void MainWindow::update_device_health()
{
    device_records->set_offline_timeout_ms(static_cast<int>(offline_timeout_ms));
    device_records->update_device_health();
    schedule_device_map_refresh(merge_refresh_delay_ms);
}

void MainWindow::schedule_device_map_refresh(int delay_ms)
{
    if (device_map_refresh_timer)
        device_map_refresh_timer->start(std::max(0, delay_ms));
}

void MainWindow::refresh_device_map()
{
    if (!tab_map || !device_records)
        return;
    ++device_map_rebuilds;
    DeviceMapFilters filters;
    filters.lab = tab_map->selected_lab();
    filters.status = tab_map->selected_status();
    filters.search = tab_map->search_text();
    QStringList saved;
    if (saved_labs.is_object())
        for (auto it = saved_labs.begin(); it != saved_labs.end(); ++it)
            saved.append(QString::fromStdString(it.key()));
    const DeviceMapView view = device_records->device_map_view(filters, saved);
    fill_device_map(*tab_map, view, *device_icons);
    if (tab_applied_rules) {
        Json table = Json::object();
        for (const auto& [name, record] : devices())
            table[name] = record;
        tab_applied_rules->set_devices(table);
    }
    update_selected_device_details();
    update_dashboard();
}

void MainWindow::update_selected_device_details()
{
    if (!tab_ctrl || !device_records)
        return;
    const DeviceDetail detail = device_records->selection_detail(selected_device_names());
    tab_ctrl->set_device_detail(detail.name, detail.state, detail.online, detail.last_seen, detail.incident);
}

void MainWindow::show_device_context_menu(const QPoint& position)
{
    QListWidgetItem* item = tab_map->device_list->itemAt(position);
    if (!item)
        return;
    QMenu menu(this);
    fill_device_context_menu(menu, item_pc_name(item));
    menu.exec(tab_map->device_list->viewport()->mapToGlobal(position));
}

void MainWindow::fill_device_context_menu(QMenu& menu, const QString& name)
{
    const std::string pc = name.toStdString();
    const Json* record = device_records->find(pc);
    for (const DeviceMenuEntry& entry : device_context_menu(name, record && record_has_incident(*record))) {
        switch (entry.action) {
        case DeviceMenuAction::separator:
            menu.addSeparator();
            break;
        case DeviceMenuAction::refresh_status:
            connect(menu.addAction(entry.text), &QAction::triggered, this,
                    [this, pc] { send_command(pc, "get_status"); });
            break;
        case DeviceMenuAction::unlock_screen:
            connect(menu.addAction(entry.text), &QAction::triggered, this,
                    [this, pc] { send_command(pc, "unlock_screen"); });
            break;
        case DeviceMenuAction::acknowledge_incident:
            connect(menu.addAction(entry.text), &QAction::triggered, this,
                    [this, pc] { incidents_->acknowledge_device_incident(pc); });
            break;
        case DeviceMenuAction::lock_screen:
            connect(menu.addAction(entry.text), &QAction::triggered, this,
                    [this, pc, name] { prompt_block_screen({pc}, name); });
            break;
        case DeviceMenuAction::push_config:
            connect(menu.addAction(entry.text), &QAction::triggered, this, [this, pc] { broadcast_config(Json(pc)); });
            break;
        case DeviceMenuAction::shut_down:
            connect(menu.addAction(entry.text), &QAction::triggered, this,
                    [this, pc] { confirm_shutdown_devices({pc}); });
            break;
        }
    }
}

void MainWindow::handle_security_event(const std::string& topic, const std::string& payload, const Json& data)
{
    incidents_->handle_security_event(topic, payload, data);
}

void MainWindow::show_incident_alert(const std::string& pc_name, const Json& incident)
{
    incidents_->show_incident_alert(pc_name, incident);
}

void MainWindow::hide_incident_alert()
{
    if (incidents_)
        incidents_->hide_incident_alert();
}

void MainWindow::acknowledge_current_incident()
{
    incidents_->acknowledge_current_incident();
}

void MainWindow::view_current_incident()
{
    const IncidentViewRequest request = incidents_->view_current_incident();
    show_page(LABS);
    tab_map->set_status_filter(request.status_filter);
    if (request.pc_name.empty())
        return;
    // The filter change rebuilds later; the PC's item must be there now.
    refresh_device_map();
    const QString name = QString::fromStdString(request.pc_name);
    QListWidget* list = tab_map->device_list;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item_pc_name(item) != name)
            continue;
        list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        list->scrollToItem(item);
        break;
    }
}

void MainWindow::incident_banner_changed(const IncidentBanner& banner)
{
    current_incident_alert_target = banner.target;
    if (!incident_banner)
        return;
    if (!banner.visible) {
        if (incident_alert_timer)
            incident_alert_timer->stop();
        incident_banner->hide();
        return;
    }
    incident_banner->setStyleSheet(banner.style_sheet);
    incident_title_lbl->setText(banner.title);
    incident_title_lbl->setStyleSheet(
        QStringLiteral("font-weight: bold; color: %1; background: transparent;").arg(banner.text_color));
    incident_detail_lbl->setText(banner.detail);
    incident_ack_btn->setEnabled(banner.acknowledge_enabled);
    incident_banner->show();
    if (incident_alert_timer) {
        incident_alert_timer->stop();
        if (banner.hide_after_ms > 0)
            incident_alert_timer->start(banner.hide_after_ms);
    }
}

void MainWindow::refresh_dashboard()
{
    update_dashboard();
}

} // namespace tarnwick::monitor
