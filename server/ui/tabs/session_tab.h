#pragma once

// The "Sessions" page: the running session's card (time left, progress, participant counts and
// actions), or an empty-state note with the defaults for the next session and the start buttons.
// A passive view: the main window runs the sessions and pushes the timer every second.

#include <QString>
#include <QWidget>

#include "protocol/json.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace tarnwick::monitor {

// Elapsed share of the session in whole per cent, 0 to 100; a missing or null value counts as 0
// and the duration as at least 1 second.
int session_progress_percent(const Json& remaining_seconds, const Json& duration_seconds);
// "{total} participating  ·  {online} online  ·  {offline} offline", offline never below 0.
QString session_counts_text(long long total, long long online);

class SessionTab : public QWidget {
    Q_OBJECT

public:
    explicit SessionTab(QWidget* parent = nullptr);

    void set_session_timer(const QString& label, const QString& detail, bool active);
    // The first two may be null (missing).
    void set_active_session(const Json& remaining_seconds, const Json& duration_seconds, long long total,
                            long long online);
    void show_new_session_form();

    QPushButton* btn_new_session;

    QGroupBox* status_group;
    QLabel* timer_lbl;
    QLabel* detail_lbl;
    QProgressBar* progress;
    QLabel* session_counts_lbl;
    QPushButton* btn_open_labs;
    QPushButton* btn_update_time;
    QPushButton* btn_attendance;
    QPushButton* btn_push_policy;
    QPushButton* btn_end_session;

    QGroupBox* empty_group;

    QGroupBox* defaults_group;
    QLineEdit* session_name_input;
    QSpinBox* session_duration_spin;
    QCheckBox* chk_session_start_monitors;
    QCheckBox* chk_session_tarnwick;

    QFrame* actions_group;
    QPushButton* btn_start_session;
    QPushButton* btn_stop_all_sessions;

signals:
    void start_session_requested();
    void end_session_requested();
    void stop_all_sessions_requested();
    void open_labs_requested();
    void attendance_requested();
    void push_policy_requested();
    void update_time_requested();
};

} // namespace tarnwick::monitor
