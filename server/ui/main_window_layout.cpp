#include "server/ui/main_window.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "server/config/project_version.h"
#include "server/ui/style_refresh.h"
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
namespace {

// A page that is taller or wider than the window scrolls inside it instead of making the window grow.
QScrollArea* page_scroll(QWidget* page, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("pageScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    // The page shows the background that the style sheets give the stack's pages.
    page->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

QLabel* wrapping_label(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace

void MainWindow::init_ui()
{
    // 1.
    app_version = load_project_version(QStringLiteral("dev"), std::nullopt, options_.version_root);
    base_window_title = QStringLiteral("Tarnwick Monitor TCP v") + app_version;
    setWindowTitle(base_window_title);

    // 2.
    menu_bar = new QMenuBar(this);
    devices_menu = menu_bar->addMenu(QStringLiteral("Labs"));
    session_menu = menu_bar->addMenu(QStringLiteral("Session"));
    control_menu = menu_bar->addMenu(QStringLiteral("Control"));
    view_menu = menu_bar->addMenu(QStringLiteral("View"));
    help_menu = menu_bar->addMenu(QStringLiteral("Help"));
    find_pcs_action = new QAction(QStringLiteral("Find PCs"), this);
    rescan_lab_action = new QAction(QStringLiteral("Rescan Lab"), this);
    reconnect_offline_action = new QAction(QStringLiteral("Reconnect Offline"), this);
    delete_lab_action = new QAction(QStringLiteral("Delete Lab"), this);
    refresh_action = new QAction(QStringLiteral("Refresh"), this);
    start_session_action = new QAction(QStringLiteral("Start session"), this);
    end_session_action = new QAction(QStringLiteral("End session"), this);
    lock_action = new QAction(QStringLiteral("Lock"), this);
    unlock_action = new QAction(QStringLiteral("Unlock"), this);

    // 3.
    session_banner = new QFrame(this);
    session_banner->setObjectName(QStringLiteral("sessionBanner"));
    session_banner->setStyleSheet(
        QStringLiteral("QFrame#sessionBanner { background: #0B3B2E; border: 1px solid #1BA784; border-radius: 6px; }"));
    auto* session_row = new QHBoxLayout(session_banner);
    session_row->setContentsMargins(12, 7, 12, 7);
    session_banner_title_lbl = new QLabel(QStringLiteral("SESSION ACTIVE"), session_banner);
    session_banner_title_lbl->setStyleSheet(
        QStringLiteral("font-weight: bold; color: #7CFFD8; background: transparent;"));
    session_banner_detail_lbl =
        wrapping_label(QString(), QStringLiteral("color: #D5FFF3; background: transparent;"), session_banner);
    session_row->addWidget(session_banner_title_lbl);
    session_row->addWidget(session_banner_detail_lbl, 1);
    session_banner->hide();

    operation_banner = new QFrame(this);
    operation_banner->setObjectName(QStringLiteral("operationBanner"));
    auto* operation_row = new QHBoxLayout(operation_banner);
    operation_row->setContentsMargins(12, 8, 12, 8);
    operation_title_lbl = new QLabel(operation_banner);
    operation_detail_lbl = wrapping_label(
        QString(), QStringLiteral("color: #334155; background: transparent; border: none;"), operation_banner);
    operation_hide_btn = new QPushButton(QStringLiteral("Hide"), operation_banner);
    connect(operation_hide_btn, &QPushButton::clicked, this, [this] { hide_operation(); });
    operation_row->addWidget(operation_title_lbl);
    operation_row->addWidget(operation_detail_lbl, 1);
    operation_row->addWidget(operation_hide_btn);
    operation_banner->hide();

    incident_banner = new QFrame(this);
    incident_banner->setObjectName(QStringLiteral("incidentBanner"));
    incident_banner->setStyleSheet(QStringLiteral(
        "QFrame#incidentBanner { background: #FFF4E5; border: 1px solid #FDB022; border-radius: 6px; }"));
    auto* incident_row = new QHBoxLayout(incident_banner);
    incident_row->setContentsMargins(12, 9, 12, 9);
    incident_title_lbl = new QLabel(incident_banner);
    incident_title_lbl->setStyleSheet(QStringLiteral("font-weight: bold; color: #B42318; background: transparent;"));
    incident_detail_lbl =
        wrapping_label(QString(), QStringLiteral("color: #334155; background: transparent;"), incident_banner);
    incident_view_btn = new QPushButton(QStringLiteral("View"), incident_banner);
    incident_ack_btn = new QPushButton(QStringLiteral("Acknowledge"), incident_banner);
    incident_hide_btn = new QPushButton(QStringLiteral("Dismiss"), incident_banner);
    connect(incident_hide_btn, &QPushButton::clicked, this, [this] { hide_incident_alert(); });
    incident_row->addWidget(incident_title_lbl);
    incident_row->addWidget(incident_detail_lbl, 1);
    incident_row->addWidget(incident_view_btn);
    incident_row->addWidget(incident_ack_btn);
    incident_row->addWidget(incident_hide_btn);
    incident_banner->hide();

    // 4.
    tabs = new QTabWidget(this);
    tabs->addTab(page_scroll(tab_home, tabs), QStringLiteral("HOME"));
    tabs->addTab(page_scroll(tab_map, tabs), QStringLiteral("LABS"));
    tabs->addTab(page_scroll(tab_ctrl, tabs), QStringLiteral("CONTROL"));
    tabs->addTab(page_scroll(tab_session, tabs), QStringLiteral("SESSION"));
    tabs->addTab(page_scroll(tab_conf, tabs), QStringLiteral("CONFIG"));
    tabs->addTab(page_scroll(tab_applied_rules, tabs), QStringLiteral("APPLIED RULES"));
    tabs->addTab(page_scroll(tab_collect, tabs), QStringLiteral("COLLECT"));
    tabs->addTab(page_scroll(tab_status_content, tabs), QStringLiteral("STATUS"));
    tabs->addTab(page_scroll(tab_conn, tabs), QStringLiteral("CONNECTION"));
    tabs->addTab(page_scroll(tab_settings, tabs), QStringLiteral("SETTINGS"));
    tabs->tabBar()->hide();
    tabs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

    // 5.
    navigation_sections = {
        {QStringLiteral("Overview"), {{QStringLiteral("Dashboard"), tab_home}}},
        {QStringLiteral("Devices"), {{QStringLiteral("Device map"), tab_map}, {QStringLiteral("Controls"), tab_ctrl}}},
        {QStringLiteral("Files"), {{QStringLiteral("Files"), tab_collect}}},
        {QStringLiteral("Sessions"),
         {{QStringLiteral("Sessions & attendance"), tab_session},
          {QStringLiteral("Messages & content"), tab_status_content}}},
        {QStringLiteral("Settings"),
         {{QStringLiteral("Policies"), tab_conf},
          {QStringLiteral("Applied rules"), tab_applied_rules},
          {QStringLiteral("Connections"), tab_conn},
          {QStringLiteral("Application"), tab_settings}}},
    };
    section_last_page.clear();

    sidebar_panel = new QFrame(this);
    sidebar_panel->setObjectName(QStringLiteral("sidebarPanel"));
    sidebar_panel->setFixedWidth(196);
    auto* sidebar = new QVBoxLayout(sidebar_panel);
    sidebar->setContentsMargins(12, 16, 12, 14);
    auto* brand = new QLabel(QStringLiteral("TARNWICK"), sidebar_panel);
    brand->setObjectName(QStringLiteral("sidebarBrand"));
    auto* caption = new QLabel(QStringLiteral("Monitor Console"), sidebar_panel);
    caption->setObjectName(QStringLiteral("sidebarCaption"));
    sidebar_version = new QLabel(QStringLiteral("Version ") + app_version, sidebar_panel);
    sidebar_version->setObjectName(QStringLiteral("sidebarVersion"));
    sidebar_version->setToolTip(QStringLiteral("Tarnwick TCP Monitor version ") + app_version);
    sidebar->addWidget(brand);
    sidebar->addWidget(caption);
    sidebar->addWidget(sidebar_version);
    sidebar->addSpacing(16);

    navigation_sidebar = new QListWidget(sidebar_panel);
    navigation_sidebar->setObjectName(QStringLiteral("navigationSidebar"));
    navigation_sidebar->setSpacing(4);
    navigation_sidebar->setIconSize(QSize(22, 22));
    for (int i = 0; i < static_cast<int>(navigation_sections.size()); ++i) {
        const QString& label = navigation_sections[i].label;
        auto* item =
            new QListWidgetItem(QIcon(icon_path(QStringLiteral("nav-") + label.toLower() + QStringLiteral(".svg"))),
                                label, navigation_sidebar);
        item->setToolTip(label);
        item->setData(Qt::UserRole, i);
    }
    sidebar->addWidget(navigation_sidebar, 1);

    // 6.
    connect(navigation_sidebar, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) { navigate_from_sidebar(current, previous); });
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { sync_sidebar_selection(index); });

    // The content column, built before the first selection so that it fills its title and tabs.
    section_title = new QLabel(QStringLiteral("Overview"), this);
    section_title->setObjectName(QStringLiteral("sectionTitle"));
    section_title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 700; padding: 8px 4px;"));
    section_tabs = new QTabBar(this);
    section_tabs->setObjectName(QStringLiteral("sectionTabs"));
    section_tabs->setExpanding(false);
    section_tabs->setDrawBase(false);
    connect(section_tabs, &QTabBar::currentChanged, this, [this](int index) { navigate_section_tab(index); });

    // 7.
    navigation_sidebar->setCurrentRow(0);
    sync_sidebar_selection(tabs->currentIndex());

    // 8.
    sidebar_connection = new QLabel(QStringLiteral("● TCP Offline"), sidebar_panel);
    sidebar_connection->setObjectName(QStringLiteral("sidebarConnection"));
    set_style_property(sidebar_connection, "online", false);
    sidebar->addWidget(sidebar_connection);

    auto* content = new QVBoxLayout();
    content->setSpacing(12);
    content->addWidget(section_title);
    content->addWidget(section_tabs);
    content->addWidget(tabs, 1);

    auto* workspace = new QHBoxLayout();
    workspace->setSpacing(12);
    workspace->addWidget(sidebar_panel);
    workspace->addLayout(content, 1);

    auto* main_layout = new QVBoxLayout(this);
    main_layout->setMenuBar(menu_bar);
    main_layout->addWidget(session_banner);
    main_layout->addWidget(operation_banner);
    main_layout->addWidget(incident_banner);
    main_layout->addLayout(workspace, 1);

    // 9.
    setup_desktop_navigation();
}

void MainWindow::setup_desktop_navigation()
{
    connect(find_pcs_action, &QAction::triggered, this, [this] { open_discovery_dialog(); });
    connect(rescan_lab_action, &QAction::triggered, this, [this] { rescan_saved_lab(); });
    connect(reconnect_offline_action, &QAction::triggered, this, [this] { reconnect_offline_agents(); });
    connect(delete_lab_action, &QAction::triggered, this, [this] { delete_saved_lab(); });
    connect(refresh_action, &QAction::triggered, this, [this] { request_status("ALL", true); });
    connect(start_session_action, &QAction::triggered, this, [this] { start_session_for_device_scope(); });
    connect(end_session_action, &QAction::triggered, this, [this] { end_session_for_device_scope(); });
    connect(lock_action, &QAction::triggered, this, [this] { quick_block_screen(); });
    connect(unlock_action, &QAction::triggered, this, [this] { quick_unlock_screen(); });

    devices_menu->addAction(find_pcs_action);
    devices_menu->addAction(rescan_lab_action);
    devices_menu->addAction(reconnect_offline_action);
    devices_menu->addAction(delete_lab_action);
    devices_menu->addAction(refresh_action);
    session_menu->addAction(start_session_action);
    session_menu->addAction(end_session_action);
    control_menu->addAction(lock_action);
    control_menu->addAction(unlock_action);

    const std::pair<const char*, int> entries[] = {
        {"Dashboard", HOME},
        {"Labs", LABS},
        {"Sessions", SESSION},
        {"Control", CONTROL},
        {"Policies", CONFIG},
        {"Applied rules", APPLIED_RULES},
        {"File collection", COLLECT},
        {"Status content", STATUS},
        {"Connection settings", CONNECTION},
        {"Settings", SETTINGS},
    };
    view_actions.clear();
    for (const auto& [text, page] : entries) {
        QAction* action = view_menu->addAction(QString::fromUtf8(text));
        connect(action, &QAction::triggered, this, [this, page = page] { show_page(page); });
        view_actions.push_back(action);
    }
    update_lab_actions();
}

void MainWindow::show_page(int page_index)
{
    if (tabs && page_index >= 0 && page_index < tabs->count())
        tabs->setCurrentIndex(page_index);
}

QWidget* MainWindow::page_widget(int page_index) const
{
    if (!tabs)
        return nullptr;
    auto* area = qobject_cast<QScrollArea*>(tabs->widget(page_index));
    return area ? area->widget() : tabs->widget(page_index);
}

QWidget* MainWindow::current_page() const
{
    return tabs ? page_widget(tabs->currentIndex()) : nullptr;
}

int MainWindow::page_index(const QWidget* page) const
{
    if (!tabs || !page)
        return -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (page_widget(i) == page)
            return i;
    return -1;
}

void MainWindow::navigate_from_sidebar(QListWidgetItem* current, QListWidgetItem*)
{
    if (!current)
        return;
    bool ok = false;
    const int section = current->data(Qt::UserRole).toInt(&ok);
    if (!ok || section < 0 || section >= static_cast<int>(navigation_sections.size()))
        return;
    const auto remembered = section_last_page.find(section);
    QWidget* page =
        remembered != section_last_page.end() ? remembered->second : navigation_sections[section].pages.front().page;
    tabs->setCurrentIndex(page_index(page));
    sync_sidebar_selection(tabs->currentIndex());
}

void MainWindow::sync_sidebar_selection(int page_index)
{
    if (!tabs || !section_tabs)
        return;
    QWidget* page = page_widget(page_index);
    if (!page)
        return;
    for (int s = 0; s < static_cast<int>(navigation_sections.size()); ++s) {
        const NavigationSection& section = navigation_sections[s];
        const bool holds = std::any_of(section.pages.begin(), section.pages.end(),
                                       [page](const NavigationPage& p) { return p.page == page; });
        if (!holds)
            continue;
        section_last_page[s] = page;
        {
            const QSignalBlocker block(navigation_sidebar);
            navigation_sidebar->setCurrentRow(s);
        }
        section_title->setText(section.label);
        {
            const QSignalBlocker block(section_tabs);
            while (section_tabs->count() > 0)
                section_tabs->removeTab(0);
            for (const NavigationPage& p : section.pages) {
                // A lone "&" would mark a shortcut letter instead of showing.
                const int tab = section_tabs->addTab(QString(p.text).replace(QLatin1Char('&'), QStringLiteral("&&")));
                section_tabs->setTabData(tab, this->page_index(p.page));
                if (p.page == page)
                    section_tabs->setCurrentIndex(tab);
            }
        }
        section_tabs->setVisible(section.pages.size() > 1);
        return;
    }
}

void MainWindow::navigate_section_tab(int tab_index)
{
    if (tab_index < 0)
        return;
    bool ok = false;
    const int page = section_tabs->tabData(tab_index).toInt(&ok);
    if (ok)
        show_page(page);
}

void MainWindow::open_dashboard_metric(const QString& metric)
{
    if (metric == QLatin1String("sessions")) {
        show_page(SESSION);
        return;
    }
    show_page(LABS);
    QString filter = QStringLiteral("all");
    if (metric == QLatin1String("online"))
        filter = QStringLiteral("online");
    else if (metric == QLatin1String("offline"))
        filter = QStringLiteral("offline");
    else if (metric == QLatin1String("incidents"))
        filter = QStringLiteral("incident");
    else if (metric == QLatin1String("locked"))
        filter = QStringLiteral("locked");
    tab_map->set_status_filter(filter);
    schedule_device_map_refresh(0);
}

} // namespace tarnwick::monitor
