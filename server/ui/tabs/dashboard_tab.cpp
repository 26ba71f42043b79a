#include "server/ui/tabs/dashboard_tab.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/ui/flow_layout.h"
#include "server/ui/style_refresh.h"
#include "server/ui/tabs/dashboard_metric_card.h"
#include "server/ui/tabs/dashboard_rules.h"

namespace tarnwick::monitor {

namespace {

QLabel* make_label(const QString& text, const QString& object_name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(object_name);
    return label;
}

} // namespace

DashboardTab::DashboardTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(22, 18, 22, 22);
    page->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(make_label(QStringLiteral("Dashboard"), QStringLiteral("dashboardTitle"), this));
    titles->addWidget(make_label(QStringLiteral("Monitor device health, sessions, and incidents at a glance"),
                                 QStringLiteral("dashboardSubtitle"), this));
    header->addLayout(titles);
    header->addStretch(1);
    overall_status =
        make_label(QStringLiteral("\u25CF  Monitor ready"), QStringLiteral("dashboardOverallStatus"), this);
    set_style_property(overall_status, "state", QStringLiteral("offline"));
    header->addWidget(overall_status);
    page->addLayout(header);

    summary_group = new QGroupBox(QStringLiteral("OVERVIEW"), this);
    auto* cards = new QGridLayout(summary_group);
    cards->setSpacing(10);
    int i = 0;
    for (const auto& metric : dashboard_metrics()) {
        auto* card = new DashboardMetricCard(QString::fromUtf8(metric.key), QString::fromUtf8(metric.title),
                                             QString::fromUtf8(metric.description), summary_group);
        cards->addWidget(card, i / 3, i % 3);
        metric_labels.insert(card->key(), card->value);
        connect(card, &DashboardMetricCard::activated, this, &DashboardTab::metric_requested);
        ++i;
    }
    for (int c = 0; c < 3; ++c)
        cards->setColumnStretch(c, 1);
    page->addWidget(summary_group);

    auto* health_row = new QHBoxLayout();
    health_row->setSpacing(14);
    connection_group = new QGroupBox(QStringLiteral("CONNECTION HEALTH"), this);
    auto* connection_layout = new QVBoxLayout(connection_group);
    connection_state_lbl =
        make_label(QStringLiteral("OFFLINE"), QStringLiteral("dashboardConnectionState"), connection_group);
    set_style_property(connection_state_lbl, "state", QStringLiteral("offline"));
    connection_broker_lbl =
        make_label(QStringLiteral("TCP: -"), QStringLiteral("dashboardCardDetail"), connection_group);
    connection_detail_lbl =
        make_label(QStringLiteral("No devices connected yet"), QStringLiteral("dashboardCardMeta"), connection_group);
    connection_layout->addWidget(connection_state_lbl);
    connection_layout->addWidget(connection_broker_lbl);
    connection_layout->addWidget(connection_detail_lbl);
    health_row->addWidget(connection_group, 1);

    session_group = new QGroupBox(QStringLiteral("CURRENT SESSION"), this);
    auto* session_layout = new QVBoxLayout(session_group);
    session_timer_lbl =
        make_label(QStringLiteral("No active sessions"), QStringLiteral("dashboardSessionTimer"), session_group);
    set_style_property(session_timer_lbl, "state", QStringLiteral("idle"));
    session_detail_lbl = make_label(QStringLiteral("Start a session to apply timed controls"),
                                    QStringLiteral("dashboardCardMeta"), session_group);
    session_layout->addWidget(session_timer_lbl);
    session_layout->addWidget(session_detail_lbl);
    health_row->addWidget(session_group, 1);
    page->addLayout(health_row);

    actions_group = new QGroupBox(QStringLiteral("QUICK ACTIONS"), this);
    // Wraps onto a second line rather than cut the buttons' texts in a narrow window.
    auto* actions = new FlowLayout(actions_group);
    view_live_map_btn = new QPushButton(QStringLiteral("Open Labs"), actions_group);
    view_live_map_btn->setObjectName(QStringLiteral("dashboardPrimaryAction"));
    start_session_btn = new QPushButton(QStringLiteral("Start Session"), actions_group);
    start_session_btn->setObjectName(QStringLiteral("dashboardPrimaryAction"));
    stop_sessions_btn = new QPushButton(QStringLiteral("Stop All Sessions"), actions_group);
    push_config_btn = new QPushButton(QStringLiteral("Push Config"), actions_group);
    ack_incidents_btn = new QPushButton(QStringLiteral("Acknowledge Incidents"), actions_group);
    for (QPushButton* b : {view_live_map_btn, start_session_btn, stop_sessions_btn, push_config_btn, ack_incidents_btn})
        actions->addWidget(b);
    page->addWidget(actions_group);

    recent_group = new QGroupBox(QStringLiteral("RECENT ACTIVITY"), this);
    auto* recent_layout = new QVBoxLayout(recent_group);
    recent_events = new QListWidget(recent_group);
    recent_events->setObjectName(QStringLiteral("dashboardRecentEvents"));
    recent_events->setAlternatingRowColors(true);
    recent_events->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    recent_layout->addWidget(recent_events);
    page->addWidget(recent_group, 1);

    connect(view_live_map_btn, &QPushButton::clicked, this, &DashboardTab::view_live_map_requested);
    connect(start_session_btn, &QPushButton::clicked, this, &DashboardTab::start_session_requested);
    connect(stop_sessions_btn, &QPushButton::clicked, this, &DashboardTab::stop_sessions_requested);
    connect(push_config_btn, &QPushButton::clicked, this, &DashboardTab::push_config_requested);
    connect(ack_incidents_btn, &QPushButton::clicked, this, &DashboardTab::acknowledge_incidents_requested);
}

void DashboardTab::set_summary(long long online, long long offline, long long incidents, long long locked,
                               long long sessions, long long labs)
{
    const QMap<QString, long long> counts{
        {QStringLiteral("online"), online},       {QStringLiteral("offline"), offline},
        {QStringLiteral("incidents"), incidents}, {QStringLiteral("locked"), locked},
        {QStringLiteral("sessions"), sessions},   {QStringLiteral("labs"), labs}};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (QLabel* label = metric_labels.value(it.key()))
            label->setText(QString::number(it.value()));
    ack_incidents_btn->setEnabled(incidents > 0);
    stop_sessions_btn->setEnabled(sessions > 0);
    connection_detail_lbl->setText(connection_detail_text(online, offline, incidents));
}

void DashboardTab::set_session_timer(const QString& label, const QString& detail, bool active)
{
    session_timer_lbl->setText(label);
    set_style_property(session_timer_lbl, "state", active ? QStringLiteral("active") : QStringLiteral("idle"));
    session_detail_lbl->setText(session_detail_text(detail, active));
}

void DashboardTab::set_connection(bool connected, const QString& transport_text)
{
    const QString state = connected ? QStringLiteral("online") : QStringLiteral("offline");
    connection_state_lbl->setText(connected ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE"));
    set_style_property(connection_state_lbl, "state", state);
    connection_broker_lbl->setText(transport_text);
    overall_status->setText(connected ? QStringLiteral("\u25CF  Monitor online")
                                      : QStringLiteral("\u25CF  Monitor offline"));
    set_style_property(overall_status, "state", state);
}

void DashboardTab::add_recent_event(const QString& message)
{
    recent_events->insertItem(0, message);
    while (recent_events->count() > recent_event_limit)
        delete recent_events->takeItem(recent_events->count() - 1);
}

} // namespace tarnwick::monitor
