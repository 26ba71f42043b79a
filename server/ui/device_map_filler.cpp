#include "server/ui/device_map_filler.h"

#include <QListWidget>
#include <QSet>
#include <QSignalBlocker>

#include "server/ui/device_icons.h"
#include "server/ui/tabs/device_map_tab.h"

namespace tarnwick::monitor {

namespace {

QString item_name(const QListWidgetItem* item)
{
    const QString name = item->data(Qt::UserRole).toString();
    return name.isEmpty() ? item->text() : name;
}

} // namespace

void fill_device_map(DeviceMapTab& tab, const DeviceMapView& view, DeviceIconBuilder& icons)
{
    QListWidget* list = tab.device_list;
    QSet<QString> selected;
    for (const QListWidgetItem* item : list->selectedItems())
        selected.insert(item_name(item));
    const QString current = list->currentItem() ? item_name(list->currentItem()) : QString();

    tab.set_labs(view.labs);
    {
        const QSignalBlocker block(list);
        list->setUpdatesEnabled(false);
        list->clear();
        for (const DeviceMapItem& d : view.items) {
            const QString name = QString::fromStdString(d.name);
            auto* item = new QListWidgetItem(d.text);
            item->setData(Qt::UserRole, name);
            item->setToolTip(d.tooltip);
            item->setForeground(QColor(d.color));
            item->setIcon(icons.build_device_icon(d.state ? *d.state : Json::object(), d.icon_incident));
            list->addItem(item);
            if (selected.contains(name))
                item->setSelected(true);
            if (name == current)
                list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        }
        list->setUpdatesEnabled(true);
    }
    const DeviceMapCounts& c = view.counts;
    tab.set_device_summary(c.total, c.visible, c.online, c.incidents, c.labs, c.locked, c.sessions, c.present, c.away,
                           c.active, c.config_ok, c.config_different, c.config_unknown);
    tab.set_incidents(view.incident_rows);
    tab.update_selected_summary();
}

} // namespace tarnwick::monitor
