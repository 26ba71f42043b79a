#include "server/ui/device_map_filler.h"

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QListWidget>
#include <QSet>
#include <QSignalBlocker>

#include "server/ui/console_theme.h"
#include "server/ui/device_icons.h"
#include "server/ui/tabs/device_map_tab.h"

namespace tarnwick::monitor {

namespace {

// A map item whose tooltip, icon and colour are read when the list paints. They change with
// nearly every report (the idle time, the application in front), and a changed item role makes
// the list measure the item again although neither changes its size; the refill repaints once.
class DeviceListItem : public QListWidgetItem {
public:
    QVariant data(int role) const override
    {
        switch (role) {
        case Qt::ToolTipRole:
            return tooltip;
        case Qt::DecorationRole:
            return icon;
        case Qt::ForegroundRole:
            return QBrush(color);
        default:
            return QListWidgetItem::data(role);
        }
    }
    void setData(int role, const QVariant& value) override
    {
        switch (role) {
        case Qt::ToolTipRole:
            tooltip = value.toString();
            break;
        case Qt::DecorationRole:
            icon = value.value<QIcon>();
            break;
        case Qt::ForegroundRole:
            color = value.value<QBrush>().color();
            break;
        default:
            QListWidgetItem::setData(role, value);
        }
    }
    QString tooltip;
    QIcon icon;
    QColor color;
};

QString item_name(const QListWidgetItem* item)
{
    const QString name = item->data(Qt::UserRole).toString();
    return name.isEmpty() ? item->text() : name;
}

// Returns true when the item's look changed without the list being told.
bool configure_item(QListWidgetItem* item, const DeviceMapItem& d, DeviceIconBuilder& icons)
{
    static const Json no_state = Json::object();
    if (item->text() != d.text)
        item->setText(d.text);
    const QIcon icon = icons.build_device_icon(d.state ? *d.state : no_state, d.icon_incident);
    // The record's colour, kept readable on the list in the console's look.
    const QColor color = readable_text_colour(QColor(d.color), application_look());
    if (auto* device_item = dynamic_cast<DeviceListItem*>(item)) {
        device_item->tooltip = d.tooltip;
        // The painted icons are cached, so an unchanged icon is the same icon.
        const bool changed = device_item->icon.cacheKey() != icon.cacheKey() || device_item->color != color;
        device_item->icon = icon;
        device_item->color = color;
        return changed;
    }
    item->setToolTip(d.tooltip);
    item->setForeground(color);
    item->setIcon(icon);
    return false;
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
    bool same_rows = list->count() == static_cast<int>(view.items.size());
    for (int row = 0; same_rows && row < list->count(); ++row)
        same_rows = list->item(row)->data(Qt::UserRole).toString() == QString::fromStdString(view.items[row].name);
    {
        const QSignalBlocker block(list);
        if (same_rows) {
            // The same PCs in the same order: items are updated in place, and unchanged values
            // neither relayout nor repaint the list; the selection stays as it is.
            bool repaint = false;
            for (int row = 0; row < list->count(); ++row)
                repaint = configure_item(list->item(row), view.items[row], icons) || repaint;
            if (repaint)
                list->viewport()->update();
        } else {
            list->setUpdatesEnabled(false);
            list->clear();
            for (const DeviceMapItem& d : view.items) {
                const QString name = QString::fromStdString(d.name);
                auto* item = new DeviceListItem;
                item->setData(Qt::UserRole, name);
                configure_item(item, d, icons);
                list->addItem(item);
                if (selected.contains(name))
                    item->setSelected(true);
                if (name == current)
                    list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
            }
            list->setUpdatesEnabled(true);
        }
    }
    const DeviceMapCounts& c = view.counts;
    tab.set_device_summary(c.total, c.visible, c.online, c.incidents, c.labs, c.locked, c.sessions, c.present, c.away,
                           c.active, c.config_ok, c.config_different, c.config_unknown);
    tab.set_incidents(view.incident_rows);
    tab.update_selected_summary();
}

} // namespace tarnwick::monitor
