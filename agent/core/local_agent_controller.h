#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/core/agent_clock.h"
#include "agent/core/agent_command_router.h"
#include "agent/core/agent_config_database.h"
#include "agent/core/agent_transport.h"
#include "agent/core/app_worker_interface.h"
#include "agent/core/browser_worker_interface.h"
#include "agent/core/collection_commands.h"
#include "agent/core/controller_context.h"
#include "agent/core/deletion_commands.h"
#include "agent/core/distribution_commands.h"
#include "agent/core/file_services.h"
#include "agent/core/file_stream_commands.h"
#include "agent/core/lock_commands.h"
#include "agent/core/lock_screen_interface.h"
#include "agent/core/policy_services.h"
#include "agent/core/rule_push_commands.h"
#include "agent/core/session_commands.h"
#include "agent/core/update_power_commands.h"
#include "agent/core/updater_interface.h"
#include "agent/core/usb_worker_interface.h"
#include "platform/foreground_window.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// Everything the controller works with. Pointers are not owned; every one may be null (a missing
// worker reads as switched off and ignores on/off). Empty functions take the system's own.
struct ControllerCollaborators {
    AgentTransport* transport = nullptr;
    UsbWorkerInterface* usb = nullptr;
    AppWorkerInterface* appmonitor = nullptr;
    BrowserWorkerInterface* browser = nullptr;
    LockScreenInterface* blockscreen = nullptr;
    UpdaterInterface* updater = nullptr;
    AgentConfigDatabase* cfgsql = nullptr;
    std::shared_ptr<const AgentClock> clock;
    // The presence record (idle_seconds, idle_threshold_seconds, session_locked, likely_present).
    std::function<Json()> presence;
    std::function<platform::ForegroundWindow()> foreground_window;
    // A fresh id: the prefix, "-" and 32 hex digits.
    std::function<std::string(std::string_view prefix)> new_id;
};

// The agent's local authority. Composes the command families (locks, sessions, rule pushes,
// updates and power, files and stream, collection, distribution, deletion), each owning its state,
// its lock and its entries of the handler table; keeps the state documents, status publishing and
// the signals to the windows. Lives on the GUI thread; its command operations run on transport
// threads, its slots on the GUI thread, and everything it tells the windows goes out as (queued)
// signals.
class LocalAgentController : public QObject {
    Q_OBJECT

public:
    LocalAgentController(std::string pc_name, ControllerCollaborators collaborators, QObject* parent = nullptr);
    ~LocalAgentController() override;

    // The router handler table: every command's handler key and file_ack.
    HandlerTable handler_table();

    const std::string& pc_name() const { return context_.pc_name(); }

    // ---- State documents and configuration revision.

    // The agent state document.
    Json get_status(const Json& params = nullptr);
    // The state document less pc_name, transport and the six worker keys.
    Json heartbeat_state();
    // {current_config, config_revision, config_snapshot_received}.
    Json get_config(const Json& params = nullptr);
    Json runtime_config_snapshot();
    // {runtime, database {app, browser}}.
    Json current_config_snapshot();
    // Revision of the current runtime configuration.
    std::string config_revision();
    // Revision of a snapshot's runtime part (an empty object when it has none).
    std::string config_revision(const Json& snapshot);
    // Sends a status with a fresh state document to every monitor.
    void publish_status();
    // focused_app, focused_window, focused_app_path, focused_app_icon, focused_app_signature.
    Json focused_application();

    // Parameter readers of every command.
    static bool _as_bool(const Json& value);
    static std::int64_t _as_int(const Json& value, std::int64_t fallback);

    // Transport helpers: never throw, report whether a monitor accepted the message.
    bool send_message(const Json& message) { return context_.send_message(message); }
    bool send_message_to(const Json& identity, const Json& message)
    {
        return context_.send_message_to(identity, message);
    }
    bool send_event(std::string_view name, const Json& data) { return context_.send_event(name, data); }

    // Fields of the shell's submission flow; the controller never reads them.
    Json pending_session_submission = Json::object();
    Json pending_session_attendance = Json::object();

    // The families themselves.
    LockCommands& locks() { return locks_; }
    SessionCommands& sessions() { return sessions_; }
    RulePushCommands& rule_pushes() { return pushes_; }
    UpdatePowerCommands& updates() { return updates_; }
    FileStreamCommands& files() { return files_; }
    CollectionCommands& collection() { return collection_; }
    DistributionCommands& distribution() { return distribution_; }
    DeletionCommands& deletion() { return deletion_; }

signals:
    void lock_requested(const tarnwick::Json& lock_entry);
    void unlock_requested();
    void show_status_requested();
    void hide_status_requested();
    void tcp_state_requested(int connected);
    void drop_point_requested(const tarnwick::Json& params);
    void status_content_requested(const tarnwick::Json& payload);
    void attendance_requested(const tarnwick::Json& prompt);
    void session_status_requested(const tarnwick::Json& session);

public:
    // ---- Lock sources, status window and worker switches (LockCommands).
    Json lock_screen(const Json& params) { return locks_.lock_screen(params); }
    Json unlock_screen(const Json& params) { return locks_.unlock_screen(params); }
    Json show_status(const Json& params = nullptr) { return locks_.show_status(params); }
    Json hide_status(const Json& params = nullptr) { return locks_.hide_status(params); }
    Json start_all(const Json& params = nullptr) { return locks_.start_all(params); }
    Json stop_all(const Json& params = nullptr) { return locks_.stop_all(params); }
    Json set_tarnwick(const Json& params) { return locks_.set_tarnwick(params); }
    Json show_status_content(const Json& params) { return locks_.show_status_content(params); }
    Json show_attendance(const Json& params = nullptr) { return locks_.show_attendance(params); }

    // ---- Sessions (SessionCommands).
    Json start_session(const Json& params) { return sessions_.start_session(params); }
    Json restore_session(const Json& params) { return sessions_.restore_session(params); }
    Json update_session(const Json& params) { return sessions_.update_session(params); }
    Json end_session(const Json& params = nullptr) { return sessions_.end_session(params); }
    // Whole seconds left of a session (0 once ends_at has passed).
    std::int64_t _session_remaining_seconds(const Json& session)
    {
        return sessions_.session_remaining_seconds(session);
    }
    Json submit_session(const Json& request) { return sessions_.submit_session(request); }
    // A copy of the agent active session ({} when none).
    Json active_session() const { return sessions_.active_session(); }

    // ---- Rule pushes (RulePushCommands).
    Json set_config_rules(const Json& params) { return pushes_.set_config_rules(params); }
    Json set_app_rules(const Json& params) { return pushes_.set_app_rules(params); }
    Json set_browser_rules(const Json& params) { return pushes_.set_browser_rules(params); }

    // ---- Updates, admin password, start with Windows and power (UpdatePowerCommands).
    Json check_update(const Json& params = nullptr) { return updates_.check_update(params); }
    Json install_update(const Json& params = nullptr) { return updates_.install_update(params); }
    Json set_update_config(const Json& params) { return updates_.set_update_config(params); }
    Json set_admin_password(const Json& params) { return updates_.set_admin_password(params); }
    Json set_start_with_windows(const Json& params) { return updates_.set_start_with_windows(params); }
    Json reboot(const Json& params) { return updates_.reboot(params); }
    Json shutdown(const Json& params) { return updates_.shutdown(params); }
    void publish_update_event(const std::string& status, const Json& data = nullptr)
    {
        updates_.publish_update_event(status, data);
    }

public slots:
    void usb_inserted(const tarnwick::Json& report) { locks_.usb_inserted(report); }
    void usb_removed(const tarnwick::Json& report) { locks_.usb_removed(report); }
    void blockscreen_unlocked(const tarnwick::Json& report) { locks_.blockscreen_unlocked(report); }
    void blocked_app_started(const tarnwick::Json& report) { locks_.blocked_app_started(report); }
    void tab_blocked(const tarnwick::Json& report) { locks_.tab_blocked(report); }
    void attendance_captured(const tarnwick::Json& report) { locks_.attendance_captured(report); }
    void publish_json_event(const QString& name, const tarnwick::Json& data)
    {
        locks_.publish_json_event(name.toStdString(), data);
    }
    // The session expiry test, run by the 1-second timer.
    void check_session_expiry() { sessions_.check_session_expiry(); }

public:
    // ---- File transfers and the screen stream (FileStreamCommands).
    // The router's file_ack handler; nothing is sent back.
    Json file_ack(const Json& message) { return files_.file_ack(message); }
    Json take_screenshot(const Json& params = nullptr) { return files_.take_screenshot(params); }
    Json start_screen_stream(const Json& params) { return files_.start_screen_stream(params); }
    Json stop_screen_stream(const Json& params = nullptr) { return files_.stop_screen_stream(params); }
    // Streams bytes or a file from disk as file_start, numbered file_chunk messages and file_end,
    // to the monitor `target` names or, when it is null, to every monitor. Returns the number of
    // chunks; raises FileIoError with the failure's text.
    std::int64_t _send_bytes_as_file(const std::string& file_id, const std::string& kind, const std::string& filename,
                                     const std::string& bytes,
                                     const std::string& mime_type = "application/octet-stream",
                                     const Json& target = nullptr)
    {
        return files_.send_bytes_as_file(file_id, kind, filename, bytes, mime_type, target);
    }
    std::int64_t _send_path_as_file(const std::string& file_id, const std::string& kind, const std::string& filename,
                                    const std::string& path, const std::string& mime_type = "application/octet-stream",
                                    const Json& target = nullptr)
    {
        return files_.send_path_as_file(file_id, kind, filename, path, mime_type, target);
    }
    // Copies of the receipt table (file id -> receipt, oldest first) and of the stream flag.
    Json file_receipts() const { return files_.file_receipts(); }
    bool screen_stream_running() const { return files_.screen_stream_running(); }

    // ---- Collection, distribution and deletion.
    Json collect_files(const Json& params) { return collection_.collect_files(params); }
    Json collect_dropped_paths(const Json& paths, const Json& params)
    {
        return collection_.collect_dropped_paths(paths, params);
    }
    Json distribute_files(const Json& params) { return distribution_.distribute_files(params); }
    Json delete_files(const Json& params) { return deletion_.delete_files(params); }

    // Replace the system services of the families (tests hand in fakes); call before any command.
    void set_policy_services(PolicyServices services) { context_.set_policy_services(std::move(services)); }
    void set_file_services(FileServices services) { context_.set_file_services(std::move(services)); }

private:
    Json build_state_document(bool heartbeat);

    UsbWorkerInterface* usb_;
    AppWorkerInterface* appmonitor_;
    BrowserWorkerInterface* browser_;
    AgentConfigDatabase* cfgsql_;
    std::function<Json()> presence_;
    std::function<platform::ForegroundWindow()> foreground_window_;

    // Declared in the order the families need each other; destroyed in reverse, the stream last.
    ControllerContext context_;
    FileStreamCommands files_;
    LockCommands locks_;
    RulePushCommands pushes_;
    SessionCommands sessions_;
    UpdatePowerCommands updates_;
    CollectionCommands collection_;
    DistributionCommands distribution_;
    DeletionCommands deletion_;

    QTimer session_timer_;
};

} // namespace tarnwick::agent
