#pragma once

// The "Control" page: the selected device (or multi-selection) as read-only lines, the per-device
// command buttons, the selected device's incident and the console's event log. A passive view:
// the main window wires every button and appends every log line.

#include <QList>
#include <QString>
#include <QWidget>

#include "protocol/json.h"
#include "server/ui/tabs/control_rules.h"

class QBoxLayout;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace tarnwick::monitor {

class ControlTab : public QWidget {
    Q_OBJECT

public:
    explicit ControlTab(QWidget* parent = nullptr);

    // An empty name means nothing is selected; a null or empty incident means none.
    void set_device_detail(const QString& name, const Json& state, bool online, const QString& last_seen,
                           const Json& incident = Json());
    void set_incident(const Json& incident);

    QLabel* target_lbl;
    QLabel* device_name_lbl;
    QLabel* device_online_lbl;
    QLabel* device_usb_lbl;
    QLabel* device_app_lbl;
    QLabel* device_focus_lbl;
    QLabel* device_browser_lbl;
    QLabel* device_lock_lbl;
    QLabel* device_startup_lbl;
    QLabel* device_session_lbl;
    QLabel* device_active_lbl;
    QLabel* device_config_lbl;
    QLabel* device_update_lbl;
    QLabel* device_last_command_lbl;
    QLabel* device_seen_lbl;
    QLabel* device_incident_lbl;

    QPushButton* refresh_selected_btn;
    QPushButton* show_agent_btn;
    QPushButton* screenshot_btn;
    QPushButton* start_selected_btn;
    QPushButton* stop_selected_btn;
    QPushButton* usb_on_btn;
    QPushButton* usb_off_btn;
    QPushButton* lock_selected_btn;
    QPushButton* unlock_selected_btn;
    QPushButton* attendance_btn;
    QPushButton* startup_on_btn;
    QPushButton* startup_off_btn;
    QPushButton* ack_incident_btn;

    QTextEdit* log_console;

    // The page stands its command groups below the device form where the two do not fit side by
    // side, so it asks only for the width of its narrowest arrangement.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ControlWidths widths() const;
    void rearrange();

    QGroupBox* device_group_ = nullptr;
    QBoxLayout* device_row_ = nullptr;
    QFormLayout* form_ = nullptr;
    QGridLayout* groups_grid_ = nullptr;
    // Status, Monitoring, Tarnwick, Screen, Startup, Incident.
    QList<QGroupBox*> groups_;
    ControlArrangement arrangement_ = ControlArrangement::beside;
};

} // namespace tarnwick::monitor
