#pragma once

// The console's one timed session: the session document built from the wizard's options, the
// start (now or later), the session lock and attendance prompt, time changes, ends, expiry, the
// active session record in the store and the restore reply every connecting agent gets.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

class MonitorStore;

inline constexpr const char* SESSION_ATTENDANCE_DIR_KEY = "sessions/attendance_save_dir";
inline constexpr const char* SESSION_SUBMISSION_DIR_KEY = "sessions/submission_save_dir";

// The page style that marks a running session.
inline const QString kSessionPageStyle =
    QStringLiteral("QTabWidget::pane { border: 1px solid #1BA784; }"
                   "QTabBar::tab:selected { background: #1BA784; color: #031A14; font-weight: bold; }");

// The sessions page's defaults for the next session.
struct SessionPageDefaults {
    QString name; // as typed
    int duration_minutes = 60;
    bool start_monitors = true;
    bool tarnwick_enabled = true;
};

// What the session wizard opens with.
struct SessionWizardRequest {
    std::vector<std::pair<QString, QString>> devices; // (PC name, lab), by name ignoring case
    QStringList labs;
    QStringList preselected;
    Json current_config;
};

// Timer text, detail and whether a session runs: what the dashboard, the sessions page and the
// banner show.
struct SessionTimerSummary {
    QString label;
    QString detail;
    bool active = false;
    bool operator==(const SessionTimerSummary&) const = default;
};

// The session banner and window title for a summary.
struct SessionIndicator {
    bool visible = false;
    QString detail_text;
    QString window_title;
    QString page_style;
};

// The window's side of sessions: the wizard and the number input, the policy editor's pushes, the
// file receiver's submission folder, the device records and the map's selection.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual bool transport_running() const = 0;
    virtual SessionPageDefaults session_page_defaults() const = 0;
    virtual std::vector<std::string> selected_pcs() const = 0;
    virtual const DeviceRecordMap& device_records() const = 0;
    virtual QString device_lab(const std::string& pc_name) const = 0;
    // The session wizard; the session options document, or nullopt when cancelled.
    virtual std::optional<Json> prompt_session_options(const SessionWizardRequest& request) = 0;
    // A whole number in [minimum, maximum]; nullopt when cancelled.
    virtual std::optional<int> ask_minutes(const QString& title, const QString& label, int value, int minimum,
                                           int maximum, int step) = 0;
    // The policy document on screen and its mode.
    virtual Json current_policy_document() const = 0;
    virtual QString current_policy_mode() const = 0;
    // The configuration push ({persist, app, browser}) from the screen, or from a document.
    virtual Json current_config_push(bool persist) const = 0;
    virtual Json config_push_from_document(const Json& document, const QString& mode, bool persist) const = 0;
    virtual void broadcast_config(const std::string& target) = 0;
    // Empty restores the file receiver's default folder.
    virtual void set_session_submission_dir(const QString& folder) = 0;
    // Merges a state document into a PC's device record.
    virtual void upsert_device(const std::string& pc_name, const Json& state) = 0;
    virtual void show_operation(const QString& title, const QString& detail, const QString& level, int timeout_ms) = 0;
    virtual void refresh_dashboard() = 0;
    // Sends the session attendance prompt to the PCs given.
    virtual void send_session_attendance_prompt(const std::vector<std::string>& pcs, const Json& session) = 0;
};

// One-shot timers of the GUI thread; tests fire them by hand.
class OneShotTimers {
public:
    virtual ~OneShotTimers() = default;
    virtual void start_one_shot(std::int64_t delay_ms, std::function<void()> action) = 0;
};

// Qt's single-shot timers on the context's thread; a timer whose context is gone never fires.
class QtOneShotTimers : public OneShotTimers {
public:
    explicit QtOneShotTimers(QObject* context) : context_(context) {}
    void start_one_shot(std::int64_t delay_ms, std::function<void()> action) override;

private:
    QObject* context_;
};

// What build_session_config reads besides the options.
struct SessionConfigInputs {
    SessionPageDefaults page;
    Json config_push; // its `app` and `browser` become the session's sections
    QDateTime now;
    QString session_id;
};

// The session document of `options`.
Json build_session_config(const Json& options, const SessionConfigInputs& inputs);

// "session-" or "attendance-" and 12 hexadecimal digits of a random UUID.
QString random_id(const QString& prefix);

// UTC ISO 8601 with "+00:00", milliseconds written only when there are any.
QString session_time_text(const QDateTime& when);

// Seconds from `now` to the session's `ends_at` (unzoned read as UTC), whole, at least 0; 0 when
// it does not parse.
std::int64_t session_remaining_seconds(const Json& session, const QDateTime& now);

// "MM:SS", or "HH:MM:SS" from one hour on; negative counts as 0.
QString format_session_time(std::int64_t seconds);

// The session document with the lock password left out.
Json without_lock_password(Json session);

// The active session record from the stored value: {session, targets}, or an object of PC name to
// session document (older layout). Anything else gives an empty record.
Json active_session_record_from_stored(const Json& stored);

// PC names sorted, unique, blanks dropped.
std::vector<std::string> tidy_targets(const std::vector<std::string>& names);

// The lock_screen parameters of a session's lock.
Json session_lock_params(const Json& session);

SessionIndicator session_indicator(const SessionTimerSummary& summary, const QString& base_title);

// "a, b, c".
std::string join_names(const std::vector<std::string>& names);

class SessionAuthority {
public:
    SessionAuthority(CommandSink& sink, Prompter& prompter, ActivityLog& log, const Clock& clock, MonitorStore& store,
                     SessionHost& host, OneShotTimers& timers, std::function<QString()> id_source = {});

    // The stored record, converted from the older layout, expired without sending.
    void load();

    // Requests.
    void start_session(const std::string& target);
    // One wizard for the whole scope, "ALL" for every PC.
    void start_session_for_device_scope(const std::vector<std::string>& scope);
    void start_session_with_options(const Json& options);
    void end_session(const std::string& target);
    void end_session_for_device_scope(const std::vector<std::string>& scope);
    void stop_all_sessions();
    void update_current_session_time();
    void push_current_session_policy();
    void request_current_session_attendance();
    void handle_session_restore_request(const Json& data, const std::string& payload);
    void handle_session_event(const std::string& topic, const std::string& payload, const Json& data);
    void handle_session_end_requested(const Json& data);
    void on_session_tick();
    void prune_expired_sessions(bool send_end);

    // Pieces of the start.
    Json build_session_config(const Json& options) const;
    void lock_session_targets(const std::vector<std::string>& targets, const Json& session);
    void schedule_session_attendance(const std::vector<std::string>& pcs, const Json& session,
                                     std::int64_t delay_seconds);
    void remember_session_storage(const Json& options);
    void clear_active_sessions(const std::vector<std::string>& targets);

    // Queries.
    QDateTime now() const;
    // The record's session while its remaining time is above 0.
    std::optional<Json> current_session() const;
    std::vector<std::string> current_session_targets() const;
    // The record's targets, whatever the remaining time.
    std::vector<std::string> active_session_targets() const;
    bool pc_in_current_session(const std::string& pc_name, const std::string& session_id = {}) const;
    std::optional<Json> active_session_for_device(const std::string& pc_name) const;
    std::int64_t session_remaining_seconds(const Json& session) const;
    SessionTimerSummary session_timer_summary() const;
    // {session, targets} or {}.
    const Json& active_sessions() const { return record_; }
    Json session_restore_reply(const std::string& pc_name) const;

private:
    void store_record();
    bool targets_contain(const std::string& pc_name) const;

    CommandSink& sink_;
    Prompter& prompter_;
    ActivityLog& log_;
    const Clock& clock_;
    MonitorStore& store_;
    SessionHost& host_;
    OneShotTimers& timers_;
    std::function<QString()> id_source_;
    Json record_ = Json::object();
};

} // namespace tarnwick::monitor
