#include "server/ui/tabs/device_map_tab.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "server/ui/style_refresh.h"
#include "server/ui/tabs/device_map_rules.h"

namespace tarnwick::monitor {

namespace {

constexpr int card_height = 145;

QPushButton* make_button(const QString& text, const QString& object_name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    return button;
}

// Grid cells never push the page wider than the window; the reflow gives the grids no more columns
// than leave every text its room.
void make_shrinkable(QWidget* widget)
{
    widget->setMinimumWidth(0);
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void take_all_items(QGridLayout* grid)
{
    while (QLayoutItem* item = grid->takeAt(0))
        delete item; // the widgets stay; only their layout items go
    // A grid never forgets columns it once had, so their stretch is reset too.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, 0);
}

// The width the widest of the widgets needs for its text.
int widest_hint(const QList<QWidget*>& widgets)
{
    int widest = 0;
    for (const QWidget* w : widgets)
        widest = std::max(widest, w->sizeHint().width());
    return widest;
}

int column_spacing(const QGridLayout* grid)
{
    const int spacing = grid->horizontalSpacing();
    return spacing >= 0 ? spacing : 6;
}

void place_in_columns(QGridLayout* grid, const QList<QWidget*>& widgets, int columns)
{
    take_all_items(grid);
    for (int i = 0; i < widgets.size(); ++i)
        grid->addWidget(widgets[i], i / columns, i % columns);
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
}

} // namespace

DeviceMapTab::DeviceMapTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(18, 16, 18, 16);
    page->setSpacing(12);

    // Header: title above subtitle, summary badge on the right.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    page_title = new QLabel(QStringLiteral("Labs"), this);
    page_title->setObjectName(QStringLiteral("pageTitle"));
    page_subtitle = new QLabel(QStringLiteral("Monitor and control protected PCs across all saved labs"), this);
    page_subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    // Wraps rather than push the summary badge past a narrow window.
    page_subtitle->setWordWrap(true);
    titles->addWidget(page_title);
    titles->addWidget(page_subtitle);
    // The titles take the free width, so the subtitle wraps only when the badge leaves it too little.
    header->addLayout(titles, 1);
    device_summary = new QLabel(QStringLiteral("0 devices"), this);
    device_summary->setObjectName(QStringLiteral("deviceSummaryBadge"));
    header->addWidget(device_summary);
    page->addLayout(header);

    group_box = new QFrame(this);
    group_box->setObjectName(QStringLiteral("deviceWorkspace"));
    group_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* workspace = new QVBoxLayout(group_box);
    workspace->setContentsMargins(14, 14, 14, 14);
    workspace->setSpacing(10);

    lab_tabs = new QTabBar(group_box);
    lab_tabs->setObjectName(QStringLiteral("labTabs"));
    lab_tabs->setExpanding(false);
    lab_tabs->setUsesScrollButtons(true);
    lab_tabs->setDrawBase(true);
    lab_tabs->addTab(QStringLiteral("LIVE DEVICE MAP"));
    lab_tabs->setTabData(0, QString());
    lab_tabs->setToolTip(QStringLiteral("Use LIVE DEVICE MAP to view and control PCs across every lab."));
    workspace->addWidget(lab_tabs);

    // Kept in step with the lab tabs but never shown.
    lab_filter = new QComboBox(this);
    lab_filter->setObjectName(QStringLiteral("labFilter"));
    lab_filter->addItem(QStringLiteral("All Labs"), QString());
    lab_filter->hide();

    device_search = new QLineEdit(group_box);
    device_search->setObjectName(QStringLiteral("deviceSearch"));
    device_search->setPlaceholderText(QStringLiteral("Search PC, lab, focused app, or incident"));
    status_filter = new QComboBox(group_box);
    status_filter->setObjectName(QStringLiteral("statusFilter"));
    for (const auto& entry : status_filter_entries())
        status_filter->addItem(QString::fromUtf8(entry.entry_text), QString::fromUtf8(entry.key));
    clear_filters_btn = make_button(QStringLiteral("Clear Filters"), QStringLiteral("secondaryButton"), group_box);
    refresh_btn = make_button(QStringLiteral("Refresh"), QStringLiteral("secondaryButton"), group_box);
    select_all_btn = make_button(QStringLiteral("Select All"), QStringLiteral("secondaryButton"), group_box);
    for (QPushButton* b : {clear_filters_btn, refresh_btn, select_all_btn}) {
        b->setMinimumWidth(76);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // The main window's scan entry point; it has no place on the page.
    scan_btn = make_button(QStringLiteral("Find PCs"), QStringLiteral("primaryButton"), this);
    scan_btn->hide();

    tool_grid_ = new QGridLayout();
    workspace->addLayout(tool_grid_);

    count_grid_ = new QGridLayout();
    for (const auto& entry : status_filter_entries()) {
        if (!*entry.initial_label)
            continue;
        const QString key = QString::fromUtf8(entry.key);
        auto* button = make_button(count_button_initial_text(QString::fromUtf8(entry.initial_label)),
                                   QStringLiteral("statusCard"), group_box);
        button->setCheckable(true);
        make_shrinkable(button);
        set_style_property(button, "status", key);
        connect(button, &QPushButton::clicked, this, [this, key](bool checked) { toggle_status_filter(key, checked); });
        count_buttons.insert(key, button);
    }
    workspace->addLayout(count_grid_);

    incident_group = new QGroupBox(QStringLiteral("ACTIVE INCIDENTS"), group_box);
    auto* incident_layout = new QVBoxLayout(incident_group);
    incident_list = new QListWidget(incident_group);
    incident_list->setObjectName(QStringLiteral("incidentList"));
    incident_list->setMaximumHeight(140);
    incident_layout->addWidget(incident_list);
    incident_group->hide();
    workspace->addWidget(incident_group);

    empty_state = new QLabel(empty_state_text(0), group_box);
    empty_state->setObjectName(QStringLiteral("deviceEmptyState"));
    empty_state->setAlignment(Qt::AlignCenter);
    empty_state->setMinimumHeight(300);
    empty_state->hide();
    workspace->addWidget(empty_state, 1);

    device_list = new QListWidget(group_box);
    device_list->setObjectName(QStringLiteral("deviceList"));
    device_list->setViewMode(QListView::IconMode);
    device_list->setIconSize(QSize(72, 72));
    device_list->setGridSize(QSize(220, card_height));
    device_list->setSpacing(8);
    device_list->setWordWrap(true);
    device_list->setFlow(QListView::LeftToRight);
    device_list->setWrapping(true);
    device_list->setResizeMode(QListView::Adjust);
    device_list->setMovement(QListView::Static);
    device_list->setDragEnabled(false);
    device_list->setTextElideMode(Qt::ElideNone);
    device_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    device_list->setMinimumHeight(420);
    device_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    device_list->setContextMenuPolicy(Qt::CustomContextMenu);
    workspace->addWidget(device_list, 1);

    page->addWidget(group_box, 1);

    actions_group = new QGroupBox(QStringLiteral("QUICK ACTIONS"), this);
    actions_group->setObjectName(QStringLiteral("selectionBar"));
    actions_grid_ = new QGridLayout(actions_group);
    selected_summary = new QLabel(selected_summary_text(0), actions_group);
    selected_summary->setObjectName(QStringLiteral("selectedSummary"));
    push_config_btn = new QPushButton(QStringLiteral("Push Config"), actions_group);
    start_session_btn = new QPushButton(QStringLiteral("Start Session"), actions_group);
    end_session_btn = new QPushButton(QStringLiteral("End Session"), actions_group);
    ack_incident_btn = new QPushButton(QStringLiteral("Acknowledge Incident"), actions_group);
    blkscrn_btn = new QPushButton(QStringLiteral("Lock Screen"), actions_group);
    unlockscrn_btn = new QPushButton(QStringLiteral("Unlock Screen"), actions_group);
    file_collection_btn = new QPushButton(QStringLiteral("File Collection"), actions_group);
    request_files_btn = new QPushButton(QStringLiteral("Request Files"), actions_group);
    reboot_btn = new QPushButton(QStringLiteral("Reboot"), actions_group);
    shutdown_btn = new QPushButton(QStringLiteral("Shut Down"), actions_group);
    for (QWidget* w : quick_action_widgets())
        make_shrinkable(w);
    page->addWidget(actions_group);

    connect(blkscrn_btn, &QPushButton::clicked, this, &DeviceMapTab::block_screen_requested);
    connect(unlockscrn_btn, &QPushButton::clicked, this, &DeviceMapTab::unlock_screen_requested);
    connect(push_config_btn, &QPushButton::clicked, this, &DeviceMapTab::push_config_requested);
    connect(start_session_btn, &QPushButton::clicked, this, &DeviceMapTab::start_session_requested);
    connect(end_session_btn, &QPushButton::clicked, this, &DeviceMapTab::end_session_requested);
    connect(ack_incident_btn, &QPushButton::clicked, this, &DeviceMapTab::acknowledge_incident_requested);
    connect(file_collection_btn, &QPushButton::clicked, this, &DeviceMapTab::file_collection_requested);
    connect(request_files_btn, &QPushButton::clicked, this, &DeviceMapTab::request_files_requested);
    connect(reboot_btn, &QPushButton::clicked, this, &DeviceMapTab::reboot_requested);
    connect(shutdown_btn, &QPushButton::clicked, this, &DeviceMapTab::shutdown_requested);
    connect(select_all_btn, &QPushButton::clicked, device_list, &QListWidget::selectAll);
    connect(clear_filters_btn, &QPushButton::clicked, this, &DeviceMapTab::clear_filters);

    connect(device_search, &QLineEdit::textChanged, this, &DeviceMapTab::device_filter_changed);
    connect(lab_tabs, &QTabBar::currentChanged, this, &DeviceMapTab::on_lab_tab_changed);
    connect(lab_filter, &QComboBox::currentIndexChanged, this, &DeviceMapTab::device_filter_changed);
    connect(status_filter, &QComboBox::currentIndexChanged, this, &DeviceMapTab::on_status_filter_changed);
    connect(incident_list, &QListWidget::itemClicked, this, &DeviceMapTab::on_incident_clicked);
    connect(device_list, &QListWidget::itemDoubleClicked, this, &DeviceMapTab::on_device_double_clicked);
    connect(device_list, &QListWidget::itemSelectionChanged, this, &DeviceMapTab::update_selected_summary);

    reflow();
    update_selected_summary();
    QTimer::singleShot(0, this, &DeviceMapTab::reflow);
}

QList<QWidget*> DeviceMapTab::quick_action_widgets() const
{
    return {selected_summary, push_config_btn,     start_session_btn, end_session_btn, ack_incident_btn, blkscrn_btn,
            unlockscrn_btn,   file_collection_btn, request_files_btn, reboot_btn,      shutdown_btn};
}

QList<QWidget*> DeviceMapTab::count_button_widgets() const
{
    QList<QWidget*> buttons;
    for (const char* key : count_button_keys())
        buttons << count_buttons.value(QString::fromUtf8(key));
    return buttons;
}

int DeviceMapTab::count_columns(int available) const
{
    return columns_that_fit(available, widest_hint(count_button_widgets()), column_spacing(count_grid_),
                            count_button_columns(available));
}

int DeviceMapTab::action_columns(int available) const
{
    return columns_that_fit(available, widest_hint(quick_action_widgets()), column_spacing(actions_grid_),
                            quick_action_columns(available));
}

void DeviceMapTab::refit_button_grids()
{
    const int available = reflow_available_width(width());
    if (const int columns = count_columns(available); columns != count_grid_columns_) {
        place_in_columns(count_grid_, count_button_widgets(), columns);
        count_grid_columns_ = columns;
    }
    if (const int columns = action_columns(available); columns != actions_grid_columns_) {
        place_in_columns(actions_grid_, quick_action_widgets(), columns);
        actions_grid_columns_ = columns;
    }
}

void DeviceMapTab::set_labs(const QStringList& labs)
{
    QStringList sorted = labs;
    std::sort(sorted.begin(), sorted.end()); // by character codes, case-sensitive

    const QString current = selected_lab();
    QStringList existing;
    for (int i = 1; i < lab_tabs->count(); ++i)
        existing << lab_tabs->tabData(i).toString();
    if (existing == sorted && (current.isEmpty() || sorted.contains(current)))
        return;

    {
        const QSignalBlocker block(lab_tabs);
        while (lab_tabs->count() > 1)
            lab_tabs->removeTab(lab_tabs->count() - 1);
        for (const QString& lab : sorted) {
            const int index = lab_tabs->addTab(lab);
            lab_tabs->setTabData(index, lab);
            lab_tabs->setTabToolTip(index, QStringLiteral("Show PCs in ") + lab);
        }
        const int index = current.isEmpty() ? 0 : static_cast<int>(sorted.indexOf(current)) + 1;
        lab_tabs->setCurrentIndex(std::max(index, 0));
    }
    {
        const QSignalBlocker block(lab_filter);
        lab_filter->clear();
        lab_filter->addItem(QStringLiteral("All Labs"), QString());
        for (const QString& lab : sorted)
            lab_filter->addItem(lab, lab);
        const int index = current.isEmpty() ? 0 : lab_filter->findData(current);
        lab_filter->setCurrentIndex(std::max(index, 0));
    }
}

QString DeviceMapTab::selected_lab() const
{
    const int index = lab_tabs->currentIndex();
    return index < 0 ? QString() : lab_tabs->tabData(index).toString();
}

QString DeviceMapTab::selected_status() const
{
    const QString key = status_filter->currentData().toString();
    return key.isEmpty() ? QStringLiteral("all") : key;
}

QString DeviceMapTab::search_text() const
{
    return device_search->text().trimmed().toLower();
}

void DeviceMapTab::set_device_summary(long long total, long long visible, long long online, long long incidents,
                                      long long /*labs*/, long long /*locked*/, long long /*sessions*/,
                                      long long /*present*/, long long /*away*/, long long active, long long config_ok,
                                      long long /*config_different*/, long long /*config_unknown*/)
{
    DeviceSummaryCounts counts;
    counts.total = total;
    counts.visible = visible;
    counts.online = online;
    counts.incidents = incidents;
    counts.active = active;
    counts.config_ok = config_ok;

    device_summary->setText(device_summary_text(counts));
    empty_state->setText(empty_state_text(total));
    empty_state->setVisible(visible == 0);
    device_list->setVisible(visible > 0);

    for (const auto& entry : status_filter_entries()) {
        const QString key = QString::fromUtf8(entry.key);
        if (QPushButton* button = count_buttons.value(key))
            button->setText(count_button_text(QString::fromUtf8(entry.summary_label), count_for_key(key, counts)));
    }
    sync_count_buttons();
    refit_button_grids();
}

void DeviceMapTab::set_incidents(const Json& rows)
{
    incident_list->clear();
    if (!rows.is_array() || rows.empty()) {
        incident_group->hide();
        return;
    }
    incident_group->show();
    for (const Json& row : rows) {
        auto* item = new QListWidgetItem(incident_row_text(row), incident_list);
        item->setData(Qt::UserRole, incident_row_device(row));
        const QString detail = incident_row_detail(row);
        if (!detail.isEmpty())
            item->setToolTip(detail);
    }
}

void DeviceMapTab::set_status_filter(const QString& key)
{
    const int index = status_filter->findData(key);
    if (index >= 0)
        status_filter->setCurrentIndex(index);
}

void DeviceMapTab::toggle_status_filter(const QString& key, bool checked)
{
    if (!checked && key == selected_status())
        status_filter->setCurrentIndex(0);
    else
        set_status_filter(key);
    // A click on the already selected key changes no entry, so the buttons are set here as well.
    sync_count_buttons();
}

void DeviceMapTab::clear_filters()
{
    device_search->clear();
    lab_tabs->setCurrentIndex(0);
    lab_filter->setCurrentIndex(0);
    status_filter->setCurrentIndex(0);
}

void DeviceMapTab::update_selected_summary()
{
    const qsizetype n = device_list->selectedItems().size();
    selected_summary->setText(selected_summary_text(n));
    actions_group->setVisible(n > 0);
    blkscrn_btn->setText(n > 0 ? QStringLiteral("Lock Selected") : QStringLiteral("Lock Screen"));
    unlockscrn_btn->setText(n > 0 ? QStringLiteral("Unlock Selected") : QStringLiteral("Unlock Screen"));
    push_config_btn->setText(QStringLiteral("Push Config"));
    start_session_btn->setText(QStringLiteral("Start Session"));
    end_session_btn->setText(QStringLiteral("End Session"));
    ack_incident_btn->setText(QStringLiteral("Acknowledge"));
    refit_button_grids();
}

void DeviceMapTab::set_icon_mode()
{
    device_list->setViewMode(QListView::IconMode);
    device_list->setIconSize(QSize(72, 72));
    device_list->setSpacing(8);
    device_list->setWordWrap(true);
    device_list->setTextElideMode(Qt::ElideNone);
    device_list->setFlow(QListView::LeftToRight);
    device_list->setWrapping(true);
    device_list->setMovement(QListView::Static);
    apply_card_grid();
}

void DeviceMapTab::set_list_mode()
{
    device_list->setViewMode(QListView::ListMode);
    device_list->setIconSize(QSize(40, 40));
    device_list->setGridSize(QSize());
    device_list->setSpacing(0);
    // One PC per row, top to bottom.
    device_list->setFlow(QListView::TopToBottom);
    device_list->setWrapping(false);
    device_list->setMovement(QListView::Static);
}

void DeviceMapTab::show_context_menu(const QPoint& position)
{
    QMenu menu(this);
    const bool icons = device_list->viewMode() == QListView::IconMode;
    QAction* as_icons = menu.addAction(QStringLiteral("View as Icons"));
    as_icons->setCheckable(true);
    as_icons->setChecked(icons);
    QAction* as_list = menu.addAction(QStringLiteral("View as List"));
    as_list->setCheckable(true);
    as_list->setChecked(!icons);
    connect(as_icons, &QAction::triggered, this, &DeviceMapTab::set_icon_mode);
    connect(as_list, &QAction::triggered, this, &DeviceMapTab::set_list_mode);
    menu.exec(device_list->viewport()->mapToGlobal(position));
}

void DeviceMapTab::reflow()
{
    const int available = reflow_available_width(width());

    take_all_items(tool_grid_);
    if (tools_in_one_row(available)) {
        tool_grid_->addWidget(device_search, 0, 0, 1, 3);
        tool_grid_->addWidget(status_filter, 0, 3);
        tool_grid_->addWidget(clear_filters_btn, 0, 4);
        tool_grid_->addWidget(refresh_btn, 0, 5);
        tool_grid_->addWidget(select_all_btn, 0, 6);
        tool_grid_->setColumnStretch(0, 2);
    } else {
        tool_grid_->addWidget(device_search, 0, 0, 1, 3);
        tool_grid_->addWidget(status_filter, 0, 3);
        tool_grid_->addWidget(clear_filters_btn, 1, 0);
        tool_grid_->addWidget(refresh_btn, 1, 1);
        tool_grid_->addWidget(select_all_btn, 1, 2);
        for (int c = 0; c < 4; ++c)
            tool_grid_->setColumnStretch(c, 1);
    }

    if (device_list->viewMode() == QListView::IconMode)
        apply_card_grid();

    count_grid_columns_ = count_columns(available);
    place_in_columns(count_grid_, count_button_widgets(), count_grid_columns_);
    actions_grid_columns_ = action_columns(available);
    place_in_columns(actions_grid_, quick_action_widgets(), actions_grid_columns_);
}

void DeviceMapTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    reflow();
}

void DeviceMapTab::apply_card_grid()
{
    const CardGrid grid = device_card_grid(device_list->viewport()->width());
    device_list->setGridSize(QSize(grid.card_width, card_height));
}

void DeviceMapTab::on_lab_tab_changed()
{
    const QString lab = selected_lab();
    if (!lab.isEmpty()) {
        page_title->setText(lab);
        page_subtitle->setText(QStringLiteral("Lab device view \u00B7 actions apply to selected PCs"));
    } else {
        page_title->setText(QStringLiteral("Labs"));
        page_subtitle->setText(QStringLiteral("Monitor PCs across every saved lab"));
    }
    {
        const QSignalBlocker block(lab_filter);
        lab_filter->setCurrentIndex(std::max(lab_filter->findData(lab), 0));
    }
    emit device_filter_changed();
}

void DeviceMapTab::on_status_filter_changed()
{
    sync_count_buttons();
    emit device_filter_changed();
}

void DeviceMapTab::sync_count_buttons()
{
    const QString selected = selected_status();
    for (auto it = count_buttons.cbegin(); it != count_buttons.cend(); ++it)
        it.value()->setChecked(it.key() == selected);
}

void DeviceMapTab::on_incident_clicked(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString name = item->data(Qt::UserRole).toString();
    if (name.isEmpty())
        return;
    for (int i = 0; i < device_list->count(); ++i) {
        QListWidgetItem* device = device_list->item(i);
        if (device->data(Qt::UserRole).toString() == name) {
            device_list->setCurrentItem(device);
            device->setSelected(true);
            device_list->scrollToItem(device);
            return;
        }
    }
}

void DeviceMapTab::on_device_double_clicked(QListWidgetItem* item)
{
    if (!item)
        return;
    QString name = item->data(Qt::UserRole).toString();
    if (name.isEmpty())
        name = item->text();
    if (!name.isEmpty())
        emit device_view_requested(name);
}

} // namespace tarnwick::monitor
