#include "server/ui/tabs/session_tab.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "server/app/value_rules.h"
#include "server/ui/flow_layout.h"
#include "server/ui/style_refresh.h"

namespace tarnwick::monitor {

int session_progress_percent(const Json& remaining_seconds, const Json& duration_seconds)
{
    const long long duration = std::max<long long>(whole_number_or(duration_seconds, 0), 1);
    const long long remaining = std::max<long long>(whole_number_or(remaining_seconds, 0), 0);
    const long long elapsed = std::max<long long>(duration - remaining, 0);
    // Wide arithmetic, so an absurd duration from outside cannot overflow the product.
    const auto percent = static_cast<__int128>(elapsed) * 100 / duration;
    return static_cast<int>(std::min<__int128>(100, percent));
}

QString session_counts_text(long long total, long long online)
{
    const long long offline = std::max<long long>(total - online, 0);
    return QStringLiteral("%1 participating  \u00b7  %2 online  \u00b7  %3 offline")
        .arg(total)
        .arg(online)
        .arg(offline);
}

SessionTab::SessionTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(22, 18, 22, 22);
    page->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    auto* title = new QLabel(QStringLiteral("Sessions"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    auto* subtitle = new QLabel(QStringLiteral("Run and manage timed lab sessions"), this);
    subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    btn_new_session = new QPushButton(QStringLiteral("New Session"), this);
    btn_new_session->setObjectName(QStringLiteral("primaryButton"));
    header->addWidget(btn_new_session, 0, Qt::AlignTop);
    page->addLayout(header);

    status_group = new QGroupBox(QStringLiteral("ACTIVE SESSION"), this);
    status_group->setObjectName(QStringLiteral("activeSessionCard"));
    auto* card = new QVBoxLayout(status_group);
    auto* timer_row = new QHBoxLayout();
    timer_lbl = new QLabel(QStringLiteral("No active sessions"), status_group);
    timer_lbl->setObjectName(QStringLiteral("dashboardSessionTimer"));
    detail_lbl = new QLabel(status_group);
    detail_lbl->setWordWrap(true);
    // Session names come from users and agents: never read them as markup.
    detail_lbl->setTextFormat(Qt::PlainText);
    timer_lbl->setTextFormat(Qt::PlainText);
    timer_row->addWidget(timer_lbl);
    timer_row->addWidget(detail_lbl, 1);
    card->addLayout(timer_row);
    progress = new QProgressBar(status_group);
    progress->setObjectName(QStringLiteral("sessionProgress"));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    card->addWidget(progress);
    session_counts_lbl = new QLabel(QStringLiteral("0 participating \u00b7 0 online \u00b7 0 offline"), status_group);
    session_counts_lbl->setObjectName(QStringLiteral("sessionCounts"));
    card->addWidget(session_counts_lbl);
    // Wraps onto a second line rather than cut the buttons' texts in a narrow window.
    auto* card_buttons = new FlowLayout();
    btn_open_labs = new QPushButton(QStringLiteral("Open Labs"), status_group);
    btn_update_time = new QPushButton(QStringLiteral("Update Time"), status_group);
    btn_attendance = new QPushButton(QStringLiteral("Request Attendance"), status_group);
    btn_push_policy = new QPushButton(QStringLiteral("Push Policy Again"), status_group);
    btn_end_session = new QPushButton(QStringLiteral("End Session"), status_group);
    btn_end_session->setObjectName(QStringLiteral("dangerButton"));
    for (QPushButton* b : {btn_open_labs, btn_update_time, btn_attendance, btn_push_policy, btn_end_session})
        card_buttons->addWidget(b);
    card->addLayout(card_buttons);
    page->addWidget(status_group);

    empty_group = new QGroupBox(QStringLiteral("NO ACTIVE SESSION"), this);
    auto* empty_box = new QVBoxLayout(empty_group);
    auto* empty_title = new QLabel(QStringLiteral("Start a session when your lab is ready"), empty_group);
    empty_title->setObjectName(QStringLiteral("sessionEmptyTitle"));
    auto* empty_text = new QLabel(
        QStringLiteral("Sessions apply timed controls, policies, attendance and submissions to selected PCs."),
        empty_group);
    empty_text->setObjectName(QStringLiteral("pageSubtitle"));
    empty_text->setWordWrap(true);
    empty_box->addWidget(empty_title);
    empty_box->addWidget(empty_text);
    page->addWidget(empty_group);

    defaults_group = new QGroupBox(QStringLiteral("NEW SESSION DEFAULTS"), this);
    auto* form = new QFormLayout(defaults_group);
    session_name_input = new QLineEdit(QStringLiteral("Lab Session"), defaults_group);
    session_duration_spin = new QSpinBox(defaults_group);
    session_duration_spin->setRange(1, 1440);
    session_duration_spin->setValue(60);
    session_duration_spin->setSuffix(QStringLiteral(" min"));
    chk_session_start_monitors = new QCheckBox(QStringLiteral("Start app/browser monitors"), defaults_group);
    chk_session_start_monitors->setChecked(true);
    chk_session_tarnwick = new QCheckBox(QStringLiteral("Enable Tarnwick"), defaults_group);
    chk_session_tarnwick->setChecked(true);
    form->addRow(QStringLiteral("Name:"), session_name_input);
    form->addRow(QStringLiteral("Duration:"), session_duration_spin);
    form->addRow(chk_session_start_monitors);
    form->addRow(chk_session_tarnwick);
    page->addWidget(defaults_group);

    actions_group = new QFrame(this);
    auto* start_row = new FlowLayout(actions_group);
    start_row->setContentsMargins(0, 0, 0, 0);
    btn_start_session = new QPushButton(QStringLiteral("Start Session"), actions_group);
    btn_start_session->setObjectName(QStringLiteral("primaryButton"));
    btn_stop_all_sessions = new QPushButton(QStringLiteral("Stop All Sessions"), actions_group);
    start_row->addWidget(btn_start_session);
    start_row->addWidget(btn_stop_all_sessions);
    page->addWidget(actions_group);
    page->addStretch(1);

    connect(btn_new_session, &QPushButton::clicked, this, [this] { show_new_session_form(); });
    connect(btn_start_session, &QPushButton::clicked, this, &SessionTab::start_session_requested);
    connect(btn_end_session, &QPushButton::clicked, this, &SessionTab::end_session_requested);
    connect(btn_stop_all_sessions, &QPushButton::clicked, this, &SessionTab::stop_all_sessions_requested);
    connect(btn_open_labs, &QPushButton::clicked, this, &SessionTab::open_labs_requested);
    connect(btn_attendance, &QPushButton::clicked, this, &SessionTab::attendance_requested);
    connect(btn_push_policy, &QPushButton::clicked, this, &SessionTab::push_policy_requested);
    connect(btn_update_time, &QPushButton::clicked, this, &SessionTab::update_time_requested);

    set_session_timer(QStringLiteral("No active sessions"), QString(), false);
}

void SessionTab::set_session_timer(const QString& label, const QString& detail, bool active)
{
    timer_lbl->setText(label);
    set_style_property(timer_lbl, "state", active ? QStringLiteral("active") : QStringLiteral("idle"));
    detail_lbl->setText(detail);
    btn_end_session->setEnabled(active);
    btn_stop_all_sessions->setEnabled(active);
    status_group->setVisible(active);
    empty_group->setVisible(!active);
    defaults_group->setVisible(!active);
    actions_group->setVisible(!active);
}

void SessionTab::set_active_session(const Json& remaining_seconds, const Json& duration_seconds, long long total,
                                    long long online)
{
    progress->setValue(session_progress_percent(remaining_seconds, duration_seconds));
    session_counts_lbl->setText(session_counts_text(total, online));
}

void SessionTab::show_new_session_form()
{
    defaults_group->setVisible(true);
    actions_group->setVisible(true);
    session_name_input->setFocus();
}

} // namespace tarnwick::monitor
