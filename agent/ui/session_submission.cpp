#include "agent/ui/session_submission.h"

#include <QMessageBox>

#include <utility>

#include "agent/core/command_params.h"
#include "agent/core/local_agent_controller.h"
#include "agent/ui/agent_program.h"
#include "agent/ui/attendance_window.h"
#include "agent/ui/drop_point_window.h"
#include "agent/ui/status_window.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

Json submission_settings(const Json& session)
{
    return session.is_object() ? protocol::object_or_empty(session, "submission") : Json::object();
}

std::string text_member(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const Json* value = protocol::find_member(object, key);
    if (!value || value->is_null())
        return {};
    return value->is_string() ? value->get<std::string>() : protocol::as_text(*value);
}

std::string session_id_of(const Json& session)
{
    return text_member(session, "session_id");
}

std::string session_name_of(const Json& session)
{
    std::string name = text_member(session, "session_name");
    return name.empty() ? text_member(session, "name") : name;
}

bool has_session(const Json& session)
{
    return session.is_object() && !session.empty();
}

Json submission_extensions(const Json& session)
{
    const Json settings = submission_settings(session);
    const Json* extensions = protocol::find_member(settings, "extensions");
    return extensions && extensions->is_array() ? *extensions : Json::array();
}

} // namespace

Json ControllerSubmissionPort::active_session()
{
    return controller_->active_session();
}
std::int64_t ControllerSubmissionPort::session_remaining_seconds(const Json& session)
{
    return controller_->_session_remaining_seconds(session);
}
std::string ControllerSubmissionPort::pc_name()
{
    return controller_->pc_name();
}
Json ControllerSubmissionPort::submit_session(const Json& request)
{
    return controller_->submit_session(request);
}
Json ControllerSubmissionPort::lock_screen(const Json& entry)
{
    return controller_->lock_screen(entry);
}
void ControllerSubmissionPort::publish_json_event(const QString& name, const Json& data)
{
    controller_->publish_json_event(name, data);
}
void ControllerSubmissionPort::attendance_captured(const Json& report)
{
    controller_->attendance_captured(report);
}
Json& ControllerSubmissionPort::pending_session_submission()
{
    return controller_->pending_session_submission;
}
Json& ControllerSubmissionPort::pending_session_attendance()
{
    return controller_->pending_session_attendance;
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString remaining_time_text(std::int64_t seconds)
{
    if (seconds >= 60)
        return QString::number(seconds / 60) + QStringLiteral(" min ") + QString::number(seconds % 60) +
               QStringLiteral(" sec");
    return QString::number(seconds) + QStringLiteral(" sec");
}

QString end_session_early_text(std::int64_t seconds)
{
    return QStringLiteral("This session still has ") + remaining_time_text(seconds) +
           QStringLiteral(" remaining.\n\nSubmit files and end the session now?");
}

Json submission_message(const std::string& title, const std::string& message, const std::string& level, int seconds)
{
    return Json{
        {"mode", "message"}, {"title", title}, {"message", message}, {"level", level}, {"duration_seconds", seconds}};
}

bool session_ends_on_submit(const Json& session)
{
    return lenient_flag(submission_settings(session), "end_session_on_submit", true);
}

bool session_locks_on_submit(const Json& session)
{
    return lenient_flag(submission_settings(session), "lock_pc_on_submit", false);
}

Json build_session_submission_request(const Json& attendance, const Json& session, const std::string& pc_name,
                                      const QStringList& paths)
{
    Json request = Json::object();
    if (attendance.is_object())
        for (const auto& [key, value] : attendance.items())
            request[key] = value;
    request["session_id"] = session_id_of(session);
    request["session_name"] = session_name_of(session);
    request["hostname"] = pc_name;
    Json list = Json::array();
    for (const QString& path : paths)
        list.push_back(path.toStdString());
    request["paths"] = list;
    request["request_end"] = session_ends_on_submit(session);
    request["extensions"] = submission_extensions(session);
    return request;
}

SessionSubmission::SessionSubmission(SubmissionController* controller, USTATUSWINDOW* status_window,
                                     UATTENDANCEWINDOW* attendance_window, DropPointWindow* drop_point,
                                     SubmissionConfirm confirm, QObject* parent)
    : QObject(parent), controller_(controller), status_window_(status_window), attendance_window_(attendance_window),
      drop_point_(drop_point), confirm_(confirm ? std::move(confirm) : SubmissionConfirm(ask_yes_no))
{
    delay_timer_.setSingleShot(true);
    delay_timer_.setInterval(1200);
    connect(&delay_timer_, &QTimer::timeout, this, &SessionSubmission::open_session_submission_after_attendance);
    // Connected after the window's own tick, so the count is already down when this runs.
    connect(attendance_window_->timer(), &QTimer::timeout, this, &SessionSubmission::attendance_ticked);
}

bool SessionSubmission::submission_pending() const
{
    const Json& pending = controller_->pending_session_submission();
    return !pending.is_null() && !(pending.is_object() && pending.empty());
}

void SessionSubmission::show_message(const Json& payload)
{
    status_window_->set_content(payload);
    status_window_->show();
}

void SessionSubmission::clear_marks()
{
    delay_timer_.stop();
    controller_->pending_session_submission() = nullptr;
    controller_->pending_session_attendance() = nullptr;
}

void SessionSubmission::attendance_ticked()
{
    if (attendance_window_->remaining_seconds() <= 0 && submission_pending())
        clear_marks();
}

void SessionSubmission::session_changed(const Json& session)
{
    const bool active = has_session(session) && lenient_flag(session, "active", true);
    if (!active)
        clear_marks();
}

void SessionSubmission::start_session_submission()
{
    const Json session = controller_->active_session();
    if (!has_session(session)) {
        show_message(submission_message("No Session", "There is no active session to submit.", "warning", 5));
        return;
    }
    // Refuse a closed submission before asking anything, so nobody ends a session only to be refused.
    const Json settings = submission_settings(session);
    if (const Json* enabled = protocol::find_member(settings, "enabled"); enabled && *enabled == Json(false)) {
        show_message(
            submission_message("Submission Closed", "This session is not accepting file submissions.", "warning", 5));
        return;
    }
    if (session_ends_on_submit(session)) {
        const std::int64_t remaining = controller_->session_remaining_seconds(session);
        if (remaining > 0 &&
            !confirm_(status_window_, QStringLiteral("End Session Early"), end_session_early_text(remaining)))
            return;
    }
    controller_->pending_session_submission() = session;
    const std::string id = session_id_of(session);
    show_attendance_window(attendance_window_, Json{{"session_id", id},
                                                    {"session_name", session_name_of(session)},
                                                    {"topic", text_member(session, "topic")},
                                                    {"attendance_prompt_id", "submit-" + id}});
}

void SessionSubmission::handle_attendance_captured(const Json& report)
{
    if (submission_pending())
        return;
    controller_->attendance_captured(report);
}

void SessionSubmission::continue_session_submission(const Json& report)
{
    if (!submission_pending())
        return;
    const Json* data = report.is_object() ? protocol::find_member(report, "data") : nullptr;
    controller_->pending_session_attendance() = data && data->is_object() ? *data : Json::object();
    show_message(submission_message("Attendance Saved", "Now submit your session files.", "success", 3));
    delay_timer_.start();
}

void SessionSubmission::open_session_submission_after_attendance()
{
    if (!submission_pending())
        return;
    attendance_window_->hide();
    show_session_submission_drop_point();
}

void SessionSubmission::show_session_submission_drop_point()
{
    QObject::disconnect(drop_point_, &DropPointWindow::paths_dropped, nullptr, nullptr);
    QObject::disconnect(drop_point_, &DropPointWindow::submit_requested, nullptr, nullptr);
    const Json session = controller_->active_session();
    drop_point_->configure(Json{{"title", "Drop session work here"},
                                {"message", "Drop files or folders to submit them for this session."},
                                {"extensions", submission_extensions(session)},
                                {"defer_submission", true}});
    connect(drop_point_, &DropPointWindow::submit_requested, this, &SessionSubmission::submit_session_work);
    drop_point_->show();
    drop_point_->raise();
    drop_point_->activateWindow();
}

void SessionSubmission::submit_session_work(const QStringList& paths)
{
    const Json session = controller_->active_session();
    const Json request = build_session_submission_request(controller_->pending_session_attendance(), session,
                                                          controller_->pc_name(), paths);
    const Json result = controller_->submit_session(request);
    const auto submitted = protocol::get_bool(result, "submitted");
    if (!submitted || !*submitted) {
        std::string message = text_member(result, "message");
        drop_point_->show_result(Json{
            {"collected", 0}, {"skipped", protocol::get_int(result, "skipped").value_or(0)}, {"message", message}});
        show_message(submission_message("Submit Failed",
                                        message.empty() ? "No matching files were submitted." : message, "warning", 5));
        return;
    }
    const bool ends = session_ends_on_submit(session);
    const bool locks = session_locks_on_submit(session);
    const std::int64_t sent = protocol::get_int(result, "files_sent").value_or(0);
    delay_timer_.stop();
    controller_->pending_session_submission() = nullptr;
    if (ends)
        controller_->pending_session_attendance() = nullptr;
    drop_point_->show_result(Json{{"collected", sent}, {"skipped", protocol::get_int(result, "skipped").value_or(0)}},
                             !ends);
    std::string text = "Sent " + std::to_string(sent) + " file(s).";
    if (ends)
        text += " Session ending.";
    if (locks)
        text += " PC locked.";
    show_message(submission_message("Files Submitted", text, "success", 6));
    if (locks)
        controller_->lock_screen(Json{{"lock_source", "session"},
                                      {"title", "Work Submitted"},
                                      {"message", "Your files were submitted successfully."},
                                      {"reason", "This PC has been locked by the session policy."},
                                      {"password_required", false},
                                      {"countdown", 0}});
    if (request.value("request_end", false))
        controller_->publish_json_event(QStringLiteral("session_end_requested"),
                                        Json{{"submission_id", text_member(result, "submission_id")},
                                             {"session_id", session_id_of(controller_->active_session())}});
}

} // namespace tarnwick::agent
