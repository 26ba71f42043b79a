#pragma once

// The student's session work submission: the status window's submit button, the attendance form
// and the session drop point, and the routing of attendance captures while a submission waits.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/json.h"

class QWidget;

namespace tarnwick::agent {

class LocalAgentController;
class USTATUSWINDOW;
class UATTENDANCEWINDOW;
class DropPointWindow;

// What the flow needs of the controller; tests hand in a fake.
class SubmissionController {
public:
    virtual ~SubmissionController() = default;
    virtual Json active_session() = 0;
    virtual std::int64_t session_remaining_seconds(const Json& session) = 0;
    virtual std::string pc_name() = 0;
    virtual Json submit_session(const Json& request) = 0;
    virtual Json lock_screen(const Json& entry) = 0;
    virtual void publish_json_event(const QString& name, const Json& data) = 0;
    virtual void attendance_captured(const Json& report) = 0;
    // The flow's marks, kept on the controller object: null when none.
    virtual Json& pending_session_submission() = 0;
    virtual Json& pending_session_attendance() = 0;
};

// The real controller behind the narrow interface.
class ControllerSubmissionPort : public SubmissionController {
public:
    explicit ControllerSubmissionPort(LocalAgentController* controller) : controller_(controller) {}
    Json active_session() override;
    std::int64_t session_remaining_seconds(const Json& session) override;
    std::string pc_name() override;
    Json submit_session(const Json& request) override;
    Json lock_screen(const Json& entry) override;
    void publish_json_event(const QString& name, const Json& data) override;
    void attendance_captured(const Json& report) override;
    Json& pending_session_submission() override;
    Json& pending_session_attendance() override;

private:
    LocalAgentController* controller_;
};

// A Yes/No question with No as default; true for Yes.
using SubmissionConfirm = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

// "1 min 30 sec" from one minute on, else "45 sec".
QString remaining_time_text(std::int64_t seconds);
// The "End Session Early" question.
QString end_session_early_text(std::int64_t seconds);
// A status window message payload that gives way to the resting view after `seconds`.
Json submission_message(const std::string& title, const std::string& message, const std::string& level, int seconds);
// The request handed to submit_session; later keys win over the attendance record's.
Json build_session_submission_request(const Json& attendance, const Json& session, const std::string& pc_name,
                                      const QStringList& paths);
// Whether submitting ends the session / locks the PC, from the session's submission settings.
bool session_ends_on_submit(const Json& session);
bool session_locks_on_submit(const Json& session);

class SessionSubmission : public QObject {
    Q_OBJECT

public:
    SessionSubmission(SubmissionController* controller, USTATUSWINDOW* status_window,
                      UATTENDANCEWINDOW* attendance_window, DropPointWindow* drop_point, SubmissionConfirm confirm = {},
                      QObject* parent = nullptr);

    bool submission_pending() const;
    // The pause between "Attendance Saved" and the session drop point.
    void set_drop_point_delay(int milliseconds) { delay_timer_.setInterval(milliseconds); }

public slots:
    void start_session_submission();
    void handle_attendance_captured(const tarnwick::Json& report);
    void continue_session_submission(const tarnwick::Json& report);
    void open_session_submission_after_attendance();
    void show_session_submission_drop_point();
    void submit_session_work(const QStringList& paths);
    // The controller's session as the status window gets it: an ended or cleared session drops
    // the marks, so later captures go to the monitors again.
    void session_changed(const tarnwick::Json& session);

private:
    void show_message(const Json& payload);
    void clear_marks();
    void attendance_ticked();

    SubmissionController* controller_;
    USTATUSWINDOW* status_window_;
    UATTENDANCEWINDOW* attendance_window_;
    DropPointWindow* drop_point_;
    SubmissionConfirm confirm_;
    QTimer delay_timer_;
};

} // namespace tarnwick::agent
