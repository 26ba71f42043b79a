#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/core/agent_clock.h"
#include "agent/core/agent_command_router.h"
#include "agent/core/agent_config_database.h"
#include "agent/core/agent_transport.h"
#include "agent/core/app_worker_interface.h"
#include "agent/core/browser_worker_interface.h"
#include "agent/core/file_services.h"
#include "agent/core/lock_screen_interface.h"
#include "agent/core/policy_services.h"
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

// The agent's local authority: owns the lock entries, the active session, the file receipts and
// the latest update status, drives the workers, and carries out every command the router lets
// through. Lives on the GUI thread; its command operations run on transport threads, its slots
// on the GUI thread, and everything it tells the windows goes out as (queued) signals.
class LocalAgentController : public QObject {
    Q_OBJECT

public:
    LocalAgentController(std::string pc_name, ControllerCollaborators collaborators, QObject* parent = nullptr);
    ~LocalAgentController() override;

    // The router handler table: every command's handler key and file_ack.
    HandlerTable handler_table();

    const std::string& pc_name() const { return pc_name_; }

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
    bool send_message(const Json& message);
    bool send_message_to(const Json& identity, const Json& message);
    bool send_event(std::string_view name, const Json& data);

    // Fields of the shell's submission flow; the controller never reads them.
    Json pending_session_submission = Json::object();
    Json pending_session_attendance = Json::object();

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

protected:
    // Held only while the data below is read or changed; never while sending or waiting.
    // Recursive: a change and the signal announcing it happen under it together.
    mutable std::recursive_mutex state_mutex_;
    Json active_locks_ = Json::object(); // lock source -> lock entry, oldest first
    bool blockscreen_visible_ = false;
    Json active_session_ = Json::object();
    Json latest_update_status_ = Json::object();

    mutable std::mutex receipt_mutex_;
    Json file_receipts_ = Json::object(); // file id -> file delivery receipt, oldest first
    Json latest_file_receipt_ = Json::object();

    std::string pc_name_;
    AgentTransport* transport_;
    UsbWorkerInterface* usb_;
    AppWorkerInterface* appmonitor_;
    BrowserWorkerInterface* browser_;
    LockScreenInterface* blockscreen_;
    UpdaterInterface* updater_;
    AgentConfigDatabase* cfgsql_;
    std::shared_ptr<const AgentClock> clock_;
    std::function<Json()> presence_;
    std::function<platform::ForegroundWindow()> foreground_window_;
    std::function<std::string(std::string_view)> new_id_;

    QTimer session_timer_;

private:
    Json build_state_document(bool heartbeat);

    // =====================================================================================
    // Lock sources, sessions, pushes, updates and power.
    // (local_agent_controller_policy.cpp)
    // =====================================================================================
public:
    Json lock_screen(const Json& params);
    Json unlock_screen(const Json& params);
    Json show_status(const Json& params = nullptr);
    Json hide_status(const Json& params = nullptr);
    Json start_all(const Json& params = nullptr);
    Json stop_all(const Json& params = nullptr);
    Json set_tarnwick(const Json& params);
    Json show_status_content(const Json& params);
    Json show_attendance(const Json& params = nullptr);

    Json start_session(const Json& params);
    Json restore_session(const Json& params);
    Json update_session(const Json& params);
    Json end_session(const Json& params = nullptr);
    // Whole seconds left of a session (0 once ends_at has passed).
    std::int64_t _session_remaining_seconds(const Json& session);
    Json submit_session(const Json& request);
    // A copy of the agent active session ({} when none).
    Json active_session() const;

    Json set_config_rules(const Json& params);
    Json set_app_rules(const Json& params);
    Json set_browser_rules(const Json& params);
    Json check_update(const Json& params = nullptr);
    Json install_update(const Json& params = nullptr);
    Json set_update_config(const Json& params);
    Json set_admin_password(const Json& params);
    Json set_start_with_windows(const Json& params);
    Json reboot(const Json& params);
    Json shutdown(const Json& params);
    void publish_update_event(const std::string& status, const Json& data = nullptr);

public slots:
    void usb_inserted(const tarnwick::Json& report);
    void usb_removed(const tarnwick::Json& report);
    void blockscreen_unlocked(const tarnwick::Json& report);
    void blocked_app_started(const tarnwick::Json& report);
    void tab_blocked(const tarnwick::Json& report);
    void attendance_captured(const tarnwick::Json& report);
    void publish_json_event(const QString& name, const tarnwick::Json& data);
    // The session expiry test, run by the 1-second timer.
    void check_session_expiry();

public:
    // Replaces the system services of this group (tests hand in fakes); call before any command.
    void set_policy_services(PolicyServices services);

private:
    static PolicyServices default_policy_services();
    // {blockscreen_visible, lock_reasons}; under the controller lock.
    Json lock_state_locked() const;
    // Fails the command when expected_config_revision is given and differs from the current one.
    void check_config_revision(const Json& params);
    Json schedule_power(platform::PowerAction action, const Json& params);
    void run_tab_action(const char* action, const std::function<void()>& body);

    PolicyServices policy_ = default_policy_services();

    // =====================================================================================
    // File transfers, screen capture, collection, distribution and deletion.
    // (local_agent_controller_files.cpp)
    // =====================================================================================
public:
    // The router's file_ack handler; nothing is sent back.
    Json file_ack(const Json& message);
    Json take_screenshot(const Json& params = nullptr);
    Json start_screen_stream(const Json& params);
    Json stop_screen_stream(const Json& params = nullptr);
    Json collect_files(const Json& params);
    Json collect_dropped_paths(const Json& paths, const Json& params);
    Json distribute_files(const Json& params);
    Json delete_files(const Json& params);

    // Streams bytes or a file from disk as file_start, numbered file_chunk messages and file_end,
    // to the monitor `target` names or, when it is null, to every monitor. Returns the number of
    // chunks; raises FileIoError with the failure's text.
    std::int64_t _send_bytes_as_file(const std::string& file_id, const std::string& kind, const std::string& filename,
                                     const std::string& bytes,
                                     const std::string& mime_type = "application/octet-stream",
                                     const Json& target = nullptr);
    std::int64_t _send_path_as_file(const std::string& file_id, const std::string& kind, const std::string& filename,
                                    const std::string& path, const std::string& mime_type = "application/octet-stream",
                                    const Json& target = nullptr);

    // Replaces the machine services of this group; call before the first command.
    void set_file_services(FileServices services);
    // Copies of the receipt table (file id -> receipt, oldest first) and of the stream flag.
    Json file_receipts() const;
    bool screen_stream_running() const;

private:
    struct StreamRun;

    // Stops and joins what this group started; called by the destructor.
    void stop_file_work();
    void record_receipt(const Json& receipt);
    bool send_file_message(const Json& target, const Json& message);
    QImage capture_screen();
    void run_screen_stream(std::shared_ptr<StreamRun> run, Json params);
    Json collect_locked(const Json& params);

    mutable std::mutex stream_mutex_;
    bool screen_stream_running_ = false;
    std::thread stream_thread_;
    std::shared_ptr<StreamRun> stream_run_;
    // Held for a whole collection, taken without waiting.
    std::mutex collection_mutex_;
    FileServices file_services_;
};

} // namespace tarnwick::agent
