#include "server/ui/tabs/control_tab.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "server/app/state_rules.h"
#include "server/ui/console_theme.h"
#include "server/ui/tabs/control_rules.h"

namespace tarnwick::monitor {

namespace {

QGroupBox* button_group(const QString& title, const QList<QPushButton*>& buttons, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < buttons.size(); ++i) {
        buttons[i]->setParent(group);
        grid->addWidget(buttons[i], i / 2, i % 2);
    }
    return group;
}

// The groups in a two-column grid (Startup and Incident across both columns), or one below another.
void place_groups(QGridLayout* grid, const QList<QGroupBox*>& groups, bool one_column)
{
    while (QLayoutItem* item = grid->takeAt(0))
        delete item; // the groups stay; only their layout items go
    if (one_column) {
        for (int i = 0; i < groups.size(); ++i)
            grid->addWidget(groups[i], i, 0);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 0);
        return;
    }
    grid->addWidget(groups[0], 0, 0);
    grid->addWidget(groups[1], 0, 1);
    grid->addWidget(groups[2], 1, 0);
    grid->addWidget(groups[3], 1, 1);
    grid->addWidget(groups[4], 2, 0, 1, 2);
    grid->addWidget(groups[5], 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

int horizontal_margins(const QMargins& m)
{
    return m.left() + m.right();
}

const Json& member_or_null(const Json& state, const char* key)
{
    static const Json null_value;
    if (!state.is_object())
        return null_value;
    auto it = state.find(key);
    return it == state.end() ? null_value : *it;
}

} // namespace

ControlTab::ControlTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);

    auto* target_group = new QGroupBox(QStringLiteral("COMMAND TARGET"), this);
    auto* target_row = new QHBoxLayout(target_group);
    target_lbl = new QLabel(QStringLiteral("No device selected"), target_group);
    target_lbl->setObjectName(QStringLiteral("commandTarget"));
    target_lbl->setTextFormat(Qt::PlainText);
    set_readable_style_sheet(target_lbl, QStringLiteral("font-weight: bold; color: #0F4C81;"));
    target_row->addWidget(target_lbl);
    target_row->addStretch(1);
    page->addWidget(target_group);

    auto* device_group = new QGroupBox(QStringLiteral("SELECTED DEVICE"), this);
    auto* device_row = new QHBoxLayout(device_group);
    auto* form = new QFormLayout();
    device_group_ = device_group;
    device_row_ = device_row;
    form_ = form;
    auto line = [&](const QString& label, const QString& initial, bool wraps) {
        auto* value = new QLabel(initial, device_group);
        value->setWordWrap(wraps);
        // Names and window titles come from the agents: never read them as markup.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label, value);
        return value;
    };
    device_name_lbl = line(QStringLiteral("Device:"), QStringLiteral("None"), false);
    device_online_lbl = line(QStringLiteral("Online:"), QStringLiteral("-"), false);
    device_usb_lbl = line(QStringLiteral("Tarnwick:"), QStringLiteral("-"), false);
    device_app_lbl = line(QStringLiteral("App Monitor:"), QStringLiteral("-"), false);
    device_focus_lbl = line(QStringLiteral("Focused App:"), QStringLiteral("-"), true);
    device_browser_lbl = line(QStringLiteral("Browser Monitor:"), QStringLiteral("-"), false);
    device_lock_lbl = line(QStringLiteral("Block Screen:"), QStringLiteral("-"), false);
    device_startup_lbl = line(QStringLiteral("Start With Windows:"), QStringLiteral("-"), false);
    device_session_lbl = line(QStringLiteral("Session:"), QStringLiteral("-"), false);
    device_active_lbl = line(QStringLiteral("Agent Active:"), QStringLiteral("-"), false);
    device_config_lbl = line(QStringLiteral("Config:"), QStringLiteral("-"), true);
    device_update_lbl = line(QStringLiteral("Agent Update:"), QStringLiteral("-"), true);
    device_last_command_lbl = line(QStringLiteral("Last Command:"), QStringLiteral("-"), true);
    device_seen_lbl = line(QStringLiteral("Last Seen:"), QStringLiteral("-"), false);
    device_incident_lbl = line(QStringLiteral("Incident:"), QStringLiteral("No recent incidents"), true);
    device_row->addLayout(form, 1);

    refresh_selected_btn = new QPushButton(QStringLiteral("Refresh Status"));
    show_agent_btn = new QPushButton(QStringLiteral("Show Agent"));
    screenshot_btn = new QPushButton(QStringLiteral("Take Screenshot"));
    start_selected_btn = new QPushButton(QStringLiteral("Start Monitoring"));
    stop_selected_btn = new QPushButton(QStringLiteral("Stop Monitoring"));
    usb_on_btn = new QPushButton(QStringLiteral("Enable USB Protection"));
    usb_off_btn = new QPushButton(QStringLiteral("Disable USB Protection"));
    lock_selected_btn = new QPushButton(QStringLiteral("Lock Screen"));
    unlock_selected_btn = new QPushButton(QStringLiteral("Unlock Screen"));
    attendance_btn = new QPushButton(QStringLiteral("Show Attendance Prompt"));
    startup_on_btn = new QPushButton(QStringLiteral("Enable Startup"));
    startup_off_btn = new QPushButton(QStringLiteral("Disable Startup"));
    ack_incident_btn = new QPushButton(QStringLiteral("Clear Incident"));

    groups_ = {
        button_group(QStringLiteral("Status"), {refresh_selected_btn, show_agent_btn, screenshot_btn}, device_group),
        button_group(QStringLiteral("Monitoring"), {start_selected_btn, stop_selected_btn}, device_group),
        button_group(QStringLiteral("Tarnwick"), {usb_on_btn, usb_off_btn}, device_group),
        button_group(QStringLiteral("Screen"), {lock_selected_btn, unlock_selected_btn, attendance_btn}, device_group),
        button_group(QStringLiteral("Startup"), {startup_on_btn, startup_off_btn}, device_group),
        button_group(QStringLiteral("Incident"), {ack_incident_btn}, device_group),
    };
    groups_grid_ = new QGridLayout();
    place_groups(groups_grid_, groups_, false);
    device_row->addLayout(groups_grid_, 2);
    page->addWidget(device_group);

    page->addWidget(new QLabel(QStringLiteral("EVENT LOGS"), this));
    log_console = new QTextEdit(this);
    log_console->setReadOnly(true);
    log_console->setAcceptRichText(true);
    // Agents feed the log: an undo history would keep every line it trims.
    log_console->setUndoRedoEnabled(false);
    page->addWidget(log_console, 1);

    set_device_detail(QString(), Json::object(), false, QStringLiteral("-"));
}

QSize ControlTab::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    size.setWidth(std::min(size.width(), control_narrowest_width(widths())));
    return size;
}

void ControlTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rearrange();
}

ControlWidths ControlTab::widths() const
{
    auto least = [this](int i) { return groups_[i]->minimumSizeHint().width(); };
    const int gap = groups_grid_->horizontalSpacing() >= 0 ? groups_grid_->horizontalSpacing() : 6;
    ControlWidths w;
    w.form = form_->minimumSize().width();
    w.groups_two_columns =
        std::max({std::max(least(0), least(2)) + gap + std::max(least(1), least(3)), least(4), least(5)});
    for (int i = 0; i < groups_.size(); ++i)
        w.groups_one_column = std::max(w.groups_one_column, least(i));
    w.spacing = device_row_->spacing() >= 0 ? device_row_->spacing() : 6;
    w.chrome = horizontal_margins(layout()->contentsMargins()) + horizontal_margins(device_group_->contentsMargins()) +
               horizontal_margins(device_row_->contentsMargins());
    return w;
}

void ControlTab::rearrange()
{
    const ControlArrangement next = control_arrangement(width(), widths());
    if (next == arrangement_)
        return;
    arrangement_ = next;
    device_row_->setDirection(next == ControlArrangement::beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    place_groups(groups_grid_, groups_, next == ControlArrangement::below_one_column);
}

void ControlTab::set_device_detail(const QString& name, const Json& state, bool online, const QString& last_seen,
                                   const Json& incident)
{
    target_lbl->setText(name.isEmpty() ? QStringLiteral("No device selected") : name);
    device_name_lbl->setText(name.isEmpty() ? QStringLiteral("None") : name);
    device_online_lbl->setText(online ? QStringLiteral("Yes") : QStringLiteral("No"));
    device_usb_lbl->setText(on_off_word(member_or_null(state, "tarnwick")));
    device_app_lbl->setText(on_off_word(app_monitor_value(state)));
    device_focus_lbl->setText(control_focus_text(state));
    device_browser_lbl->setText(on_off_word(browser_monitor_value(state)));
    device_lock_lbl->setText(on_off_word(member_or_null(state, "blockscreen_visible")));
    device_startup_lbl->setText(on_off_word(member_or_null(state, "start_with_windows")));
    device_session_lbl->setText(control_session_text(state));
    device_active_lbl->setText(control_activity_text(state));
    device_config_lbl->setText(control_config_text(state));
    device_update_lbl->setText(control_update_text(state));
    device_last_command_lbl->setText(control_last_command_text(state));
    device_seen_lbl->setText(last_seen);

    set_incident(incident);

    const bool has_incident = !name.isEmpty() && incident_given(incident);
    const ControlButtonStates b = control_button_states(!name.isEmpty(), state, has_incident);
    refresh_selected_btn->setEnabled(b.refresh);
    show_agent_btn->setEnabled(b.show_agent);
    screenshot_btn->setEnabled(b.screenshot);
    start_selected_btn->setEnabled(b.start);
    stop_selected_btn->setEnabled(b.stop);
    usb_on_btn->setEnabled(b.usb_on);
    usb_off_btn->setEnabled(b.usb_off);
    lock_selected_btn->setEnabled(b.lock);
    unlock_selected_btn->setEnabled(b.unlock);
    attendance_btn->setEnabled(b.attendance);
    startup_on_btn->setEnabled(b.startup_on);
    startup_off_btn->setEnabled(b.startup_off);
    ack_incident_btn->setEnabled(b.acknowledge);
    // Without an incident the page style applies again.
    ack_incident_btn->setStyleSheet(has_incident ? QStringLiteral("QPushButton { background-color: #B00020;"
                                                                  " border: 1px solid #8F001A; color: white;"
                                                                  " font-weight: bold; padding: 5px 12px; }")
                                                 : QString());
    // A longer name or state text may need another arrangement.
    rearrange();
}

void ControlTab::set_incident(const Json& incident)
{
    const IncidentView view = control_incident_view(incident);
    device_incident_lbl->setText(view.text);
    set_readable_style_sheet(device_incident_lbl, QStringLiteral("font-weight: bold; color: %1;").arg(view.color));
}

} // namespace tarnwick::monitor
