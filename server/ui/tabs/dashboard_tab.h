#pragma once

// The console's home page: metric cards, the transport's state, the current session, quick
// actions and the newest activity lines. A passive view: the main window pushes every value.

#include <QMap>
#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tarnwick::monitor {

class DashboardTab : public QWidget {
    Q_OBJECT

public:
    explicit DashboardTab(QWidget* parent = nullptr);

    void set_summary(long long online, long long offline, long long incidents, long long locked, long long sessions,
                     long long labs);
    void set_session_timer(const QString& label, const QString& detail, bool active);
    void set_connection(bool connected, const QString& transport_text);
    void add_recent_event(const QString& message);

    QLabel* overall_status;
    QGroupBox* summary_group;
    QMap<QString, QLabel*> metric_labels;
    QGroupBox* connection_group;
    QLabel* connection_state_lbl;
    QLabel* connection_broker_lbl;
    QLabel* connection_detail_lbl;
    QGroupBox* session_group;
    QLabel* session_timer_lbl;
    QLabel* session_detail_lbl;
    QGroupBox* actions_group;
    QPushButton* view_live_map_btn;
    QPushButton* start_session_btn;
    QPushButton* stop_sessions_btn;
    QPushButton* push_config_btn;
    QPushButton* ack_incidents_btn;
    QGroupBox* recent_group;
    QListWidget* recent_events;

signals:
    void metric_requested(const QString& key);
    void view_live_map_requested();
    void start_session_requested();
    void stop_sessions_requested();
    void push_config_requested();
    void acknowledge_incidents_requested();
};

} // namespace tarnwick::monitor
