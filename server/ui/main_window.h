#pragma once

// The console's main window. It holds the widgets, the timers, the dialogs and the wiring, keeps
// the console's operation names and hands the rules to the GUI-free classes of server/app. Its
// implementation is split by concern, one file each (main_window_<concern>.cpp); the members below
// are grouped the same way.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"
#include "protocol/clock.h"
#include "protocol/json.h"
#include "server/app/command_targets.h"
#include "server/app/console_services.h"
#include "server/app/desired_state.h"
#include "server/app/device_records.h"
#include "server/app/export_bundles.h"
#include "server/app/incidents.h"
#include "server/app/operation_tracker.h"
#include "server/app/policy_document.h"
#include "server/app/saved_labs.h"
#include "server/app/session_authority.h"
#include "server/app/transport_binding.h"
#include "server/app/transport_command_sink.h"
#include "server/app/transport_control.h"
#include "server/core/monitor_client_hub.h"

class QAction;
class QCloseEvent;
class QFrame;
class QIcon;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMenuBar;
class QPoint;
class QPushButton;
class QTabBar;
class QTabWidget;
class QThread;
class QTimer;

namespace tarnwick::monitor {

class AppliedRulesTab;
class AttendanceIntake;
class AttendancePromptDialog;
class CommandActions;
class InboundTraffic;
struct WindowConcerns;
class CollectTab;
class ConfigTab;
class ConnTab;
class ControlTab;
class DesiredStateConcern;
class DashboardTab;
class DeviceIconBuilder;
class DeviceMapTab;
class DiscoveryDialog;
class MonitorStore;
class ScreenViewerWindow;
class SessionTab;
class SessionWizardDialog;
class SettingsTab;
class StatusContentTab;
class TCPClientThread;
class TCPClientWorker;

// Where the window keeps and finds its files. Every default is the user's real folder; tests give
// temporary ones (see tests/support/main_window_fixture.h).
struct MainWindowOptions {
    // monitor.db; empty for the default store in the monitor data folder.
    std::optional<QString> store_path;
    // The legacy TCP settings file the store imports once; empty for the program folder's.
    std::optional<QString> legacy_tcp_settings_file;
    // The monitor data folder (received files); empty for the user's.
    QString data_dir;
    // Where the style sheets (styles/) and icons (assets/icons/) lie; empty for the program folder.
    QString program_dir;
    // The policy file; empty for the runtime config folder's default_config.json.
    QString policy_file;
    // Where the version file is looked for; empty for the usual places.
    std::optional<QString> version_root;
    // The secret store of the token; null for the user's.
    std::shared_ptr<platform::SecretStore> secret_store;
    std::shared_ptr<const Clock> clock;
    // Questions and messages; null for message boxes on this window.
    Prompter* prompter = nullptr;
    // File choices of the exports and imports; null for the standard dialogs.
    BundlePrompter* bundle_prompter = nullptr;
    HubOptions hub_options;
    // Starts the transport on the first turn of the event loop.
    bool auto_connect = true;
};

// The six dashboard counts.
struct DashboardCounts {
    long long online = 0;
    long long offline = 0;
    long long incidents = 0;
    long long locked = 0;
    long long sessions = 0;
    long long labs = 0;
};

class MainWindow : public QWidget,
                   public CommandSink,
                   public ActivityLog,
                   public DeviceRecordListener,
                   public IncidentListener {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowOptions options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- shell: construction, state, timers, close, log, operation banner, dashboard ---
    // Page indices of the stack, as stored under window/tab_index.
    enum Page {
        HOME = 0,
        LABS = 1,
        CONTROL = 2,
        SESSION = 3,
        CONFIG = 4,
        APPLIED_RULES = 5,
        COLLECT = 6,
        STATUS = 7,
        CONNECTION = 8,
        SETTINGS = 9,
        PAGE_COUNT = 10
    };

    void restore_window_state();
    // Puts the window on the whole available area of its screen, then maximises it.
    void maximise_on_available_area();
    void load_persistent_settings();
    void save_persistent_settings();
    void append_log(const QString& message);
    void append_log(const std::string& message) override;
    void append_log(const char* message);
    void show_operation(const QString& title, const QString& detail = QString(),
                        const QString& level = QStringLiteral("info"), int timeout_ms = 0);
    void hide_operation();
    void update_dashboard();
    DashboardCounts dashboard_counts() const;

    Prompter& prompter();
    BundlePrompter& bundle_prompter();
    const Clock& clock() const;
    const QString& program_dir() const { return program_dir_; }
    const QString& data_dir() const { return data_dir_; }
    const QString& policy_file() const { return policy_file_; }
    // "<program folder>/assets/icons/<name>".
    QString icon_path(const QString& name) const;

    // The state of the window, by concern.
    Json tcp_settings;
    std::unique_ptr<MonitorStore> settings;
    Json saved_labs = Json::object();
    Json discovered_devices = Json::object();
    std::map<std::string, Json> latest_screenshots;
    std::map<std::string, QPointer<ScreenViewerWindow>> screen_viewers;
    // The desired configuration and lock with their versions and per-PC outcomes, and the policy
    // editor's document and rule cache; both are made at construction, before the pages.
    std::unique_ptr<DesiredState> desired_state;
    std::unique_ptr<PolicyDocument> policy_document;
    const Json& desired_config() const { return desired_state->desired_config(); }
    long long desired_config_version() const { return desired_state->desired_config_version(); }
    // The desired lock without its password.
    Json desired_blockscreen() const { return desired_state->desired_blockscreen_view(); }
    long long desired_blockscreen_version() const { return desired_state->desired_blockscreen_version(); }
    const std::map<std::string, std::int64_t>& device_desired_versions() const
    {
        return desired_state->device_desired_versions();
    }
    const std::map<std::string, std::int64_t>& device_blockscreen_versions() const
    {
        return desired_state->device_blockscreen_versions();
    }
    const std::map<std::string, std::int64_t>& device_config_probe_versions() const
    {
        return desired_state->device_config_probe_versions();
    }
    const std::map<std::string, Json>& device_config_push_status() const
    {
        return desired_state->device_config_push_status();
    }
    Json active_sessions = Json::object();
    std::map<std::string, Json> attendance_prompts;
    std::set<std::string> saved_attendance_keys;
    std::map<std::string, Json> operations;
    std::string current_operation_id;
    std::string current_incident_alert_target;
    long long offline_timeout_ms = 45000;
    int max_log_lines = 300;
    long long network_scan_interval_seconds = 0;
    QPointer<QThread> routine_scan_thread;
    const Json& rule_cache() const { return policy_document->rule_cache(); }
    QString app_version;
    QString base_window_title;

    QTimer* operation_hide_timer = nullptr;
    QTimer* incident_alert_timer = nullptr;
    QTimer* timer = nullptr;
    QTimer* device_map_refresh_timer = nullptr;
    QTimer* session_authority_timer = nullptr;
    QTimer* routine_scan_timer = nullptr;

    DashboardTab* tab_home = nullptr;
    DeviceMapTab* tab_map = nullptr;
    ControlTab* tab_ctrl = nullptr;
    ConfigTab* tab_conf = nullptr;
    SessionTab* tab_session = nullptr;
    CollectTab* tab_collect = nullptr;
    StatusContentTab* tab_status_content = nullptr;
    AppliedRulesTab* tab_applied_rules = nullptr;
    ConnTab* tab_conn = nullptr;
    SettingsTab* tab_settings = nullptr;

    QFrame* operation_banner = nullptr;
    QLabel* operation_title_lbl = nullptr;
    QLabel* operation_detail_lbl = nullptr;
    QPushButton* operation_hide_btn = nullptr;

    // --- layout: pages, navigation, banners ---
    void init_ui();
    void setup_desktop_navigation();
    void navigate_from_sidebar(QListWidgetItem* current, QListWidgetItem* previous);
    void sync_sidebar_selection(int page_index);
    void navigate_section_tab(int tab_index);
    void open_dashboard_metric(const QString& metric);
    // Makes the page current; every route to a page goes through the stack.
    void show_page(int page_index);
    // The view that the stack's page at `page_index` scrolls (null when there is none), and the
    // current page's view.
    QWidget* page_widget(int page_index) const;
    QWidget* current_page() const;
    // The stack index of a view, -1 when it is none of the pages.
    int page_index(const QWidget* page) const;

    struct NavigationPage {
        QString text;
        QWidget* page = nullptr;
    };
    struct NavigationSection {
        QString label;
        std::vector<NavigationPage> pages;
    };
    std::vector<NavigationSection> navigation_sections;
    std::map<int, QWidget*> section_last_page;

    QMenuBar* menu_bar = nullptr;
    QMenu* devices_menu = nullptr;
    QMenu* session_menu = nullptr;
    QMenu* control_menu = nullptr;
    QMenu* view_menu = nullptr;
    QMenu* help_menu = nullptr;
    QAction* find_pcs_action = nullptr;
    QAction* rescan_lab_action = nullptr;
    QAction* reconnect_offline_action = nullptr;
    QAction* delete_lab_action = nullptr;
    QAction* refresh_action = nullptr;
    QAction* start_session_action = nullptr;
    QAction* end_session_action = nullptr;
    QAction* lock_action = nullptr;
    QAction* unlock_action = nullptr;
    std::vector<QAction*> view_actions;

    QFrame* session_banner = nullptr;
    QLabel* session_banner_title_lbl = nullptr;
    QLabel* session_banner_detail_lbl = nullptr;
    QFrame* incident_banner = nullptr;
    QLabel* incident_title_lbl = nullptr;
    QLabel* incident_detail_lbl = nullptr;
    QPushButton* incident_view_btn = nullptr;
    QPushButton* incident_ack_btn = nullptr;
    QPushButton* incident_hide_btn = nullptr;

    QTabWidget* tabs = nullptr;
    QFrame* sidebar_panel = nullptr;
    QLabel* sidebar_version = nullptr;
    QListWidget* navigation_sidebar = nullptr;
    QLabel* sidebar_connection = nullptr;
    QLabel* section_title = nullptr;
    QTabBar* section_tabs = nullptr;

    // --- preferences: preferences, bundles, diagnostics, layout reset ---
    void load_monitor_preferences();
    void save_monitor_preferences(const Json& preferences);
    void apply_monitor_preferences(const Json& preferences, bool persist = true);
    void apply_theme(const QString& theme);
    void apply_density(const QString& density);
    void update_settings_summary();
    Json pc_connections_bundle() const;
    Json policy_rules_bundle() const;
    Json settings_bundle() const;
    Json diagnostics_report() const;
    void export_pc_connections();
    void import_pc_connections();
    void export_policy_rules();
    void import_policy_rules();
    void export_monitor_settings();
    void import_monitor_settings();
    bool _write_json_export(const QString& path, const Json& payload, const QString& label);
    std::optional<Json> _read_json_import(const QString& title);
    void export_monitor_diagnostics();
    void reset_monitor_layout();

    // --- transport: binding, inbound handlers ---
    // The current transport thread (never null once constructed).
    TCPClientThread* tcp_server() const;
    void configure_tcp_client_thread();
    void connect_tcp_worker_signals();
    void apply_tcp_settings(const Json& settings_in, bool restart = true);
    void toggle_conn();
    void auto_connect_tcp();
    void update_status(bool connected);
    void update_connections();
    QString _server_status_text() const;
    bool transport_running() const;
    void handle_tcp_worker_started();
    void handle_tcp_worker_stopped();
    void handle_tcp_worker_error(const QString& text);

    // Holds the current thread, retires replaced ones and hands on the current worker's signals.
    std::unique_ptr<TransportBinding> tcp_binding;
    // Builds, replaces, starts and stops the transport over tcp_settings and the binding.
    std::unique_ptr<TransportControl> tcp_control;
    bool tcp_signals_connected = false;
    // Whether the window last went online: a stop is announced by the toggle and again by each of
    // the worker's stop notices, and only the first of them takes the window offline.
    bool shown_online_ = false;
    TransportControlHooks transport_control_hooks();
    void handle_tcp_client_identified(const Json& client);
    void handle_tcp_client_disconnected(const Json& client);
    void handle_tcp_status(const Json& payload);
    void handle_tcp_reply(const Json& payload);
    void handle_tcp_event(const Json& payload);
    void handle_tcp_file_saved(const Json& payload);
    void handle_tcp_file_error(const Json& payload);
    void handle_tcp_heartbeat(const Json& payload);
    // The inbound handlers' rules, and the faces of the concerns they hand over to.
    InboundTraffic& inbound_traffic();
    WindowConcerns& concern_faces();

    // Shared so that the header needs only their names.
    std::shared_ptr<WindowConcerns> concern_faces_;
    std::shared_ptr<InboundTraffic> inbound_traffic_;

    // --- commands: send_command, scope, operations, block screen ---
    bool send_command(const Json& target, const std::string& command, const Json& params = Json::object(),
                      bool track = false, const std::string& operation_title = {}) override;
    void request_status(const Json& target, bool show_progress);
    void quick_block_screen();
    void quick_unlock_screen();
    void prompt_block_screen(const std::vector<std::string>& targets, const QString& label,
                             bool remember_for_all = false);
    void update_admin_password();
    void send_selected_command(const std::string& command, const Json& params = Json::object());
    std::vector<std::string> send_to_selected_or_all(const std::string& command, const Json& params = Json::object());
    std::vector<std::string> selected_device_names() const;
    std::vector<std::string> device_scope_targets();
    // The labs page's selection and chosen lab at this moment.
    DeviceSelection device_selection() const;
    CommandActions& command_actions();
    void handle_command_sent(const Json& record);
    // The tracked operations behind the operation banner.
    OperationTracker& operation_tracker();
    // Runs the due checks of operations without expected PCs and waits for the next one.
    void check_open_operations();

    std::unique_ptr<OperationBanner> operation_banner_output;
    std::unique_ptr<OperationTracker> operation_tracker_;
    std::unique_ptr<TransportCommandSink> command_sink;
    QTimer* open_operation_timer = nullptr;
    std::shared_ptr<CommandActions> command_actions_;

    // --- devices: records, map, incidents, icons ---
    // The device table, PC name to device record; every change goes through the records.
    const DeviceRecordMap& devices() const { return device_records->devices(); }
    DeviceRecords& records() { return *device_records; }
    Incidents& incidents() { return *incidents_; }
    void upsert_device(const std::string& pc_name, Json state);
    // False when the PC has no record.
    bool set_device_online(const std::string& pc_name, bool online);
    bool note_heartbeat(const std::string& pc_name, const Json& state);
    void update_device_health();
    void schedule_device_map_refresh(int delay_ms = 250) override;
    void refresh_device_map();
    void update_selected_device_details();
    void show_device_context_menu(const QPoint& position);
    // The device map's menu for one PC, as show_device_context_menu opens it.
    void fill_device_context_menu(QMenu& menu, const QString& name);
    void handle_security_event(const std::string& topic, const std::string& payload, const Json& data);
    void show_incident_alert(const std::string& pc_name, const Json& incident);
    void hide_incident_alert();
    void view_current_incident();
    void acknowledge_current_incident();

    std::unique_ptr<DeviceRecords> device_records;
    std::unique_ptr<Incidents> incidents_;
    std::unique_ptr<DeviceIconBuilder> device_icons;
    // Map rebuilds so far; tests read it to see that bursts collapse.
    int device_map_rebuilds = 0;

    // --- policy: editor, push, desired state ---
    // Makes desired_state and policy_document; the store and the clock must exist.
    void init_policy_state();
    // A document (object) or a file path; neither asks for a file.
    void load_config_file(const std::optional<QString>& path = std::nullopt, const Json& document = Json());
    void save_config_file();
    Json get_current_config_dict() const;
    void apply_imported_policy(const Json& document);
    // What the policies page and the session fields show, and the page filled from such a form.
    PolicyForm policy_form() const;
    void show_policy_form(const PolicyForm& form);
    // One row in `list` (app_list_widget or rule_list_widget); `value` a flag or a rule value.
    void add_editable(QListWidget* list, const QString& text, const Json& value);
    void save_current_rules_to_cache();
    void refresh_rule_list_ui();
    void choose_app_for_row(QListWidgetItem* row);
    void update_app_row_icon(QListWidgetItem* row, const QString& value);
    Json update_config_from_form() const;
    void apply_update_config_to_form(const Json& updates);
    Json build_desired_config_commands() const;
    Json build_config_commands_from_dict(const Json& document, const std::string& mode, bool persist) const;
    void broadcast_config(const Json& target);
    void push_config_to_selected_or_all();
    bool push_config_commands(const Json& target, const Json& push);
    void set_auto_sync(bool on);

    // Sync entry points for the inbound handlers.
    // An agent identified itself: a PC that kept refusing gets a fresh start, then it is offered
    // the desired configuration and lock.
    void sync_connected_device(const std::string& name);
    // Also the device records' calls after every merge.
    void sync_desired_config_to_device(const std::string& name) override;
    void sync_desired_blockscreen_to_device(const std::string& name) override;
    // The keys that the `command_applied` outcome of a `set_config_rules` puts into the PC's state.
    Json config_push_outcome(const std::string& name, bool ok, const std::string& message);
    // The same outcome merged into the device record, with the status resolved and the sync re-run.
    void handle_config_push_outcome(const std::string& name, bool ok, const std::string& message);
    // A `get_config` reply's state (snapshot, revision) merged into the device record.
    void handle_config_snapshot(const std::string& name, const Json& state);
    bool request_agent_config_snapshot(const std::string& name);
    void request_applied_rule_snapshots();
    void remember_desired_blockscreen(const Json& params);
    void clear_desired_blockscreen();
    // Also the device records' call after every merge; it always gives a record.
    std::optional<Json> resolve_device_config_status(const std::string& name, const Json& state) override;
    // Every record's config status resolved again and the applied rules page refilled.
    void refresh_config_status_views();
    // The desired state as the inbound handlers and the command actions reach it.
    DesiredStateConcern& desired_state_concern();
    std::shared_ptr<DesiredStateConcern> desired_state_face;

    // --- sessions: sessions, attendance ---
    void load_active_sessions();
    void save_active_sessions();
    void on_session_tick();
    SessionTimerSummary session_timer_summary() const;
    void update_session_indicator(const SessionTimerSummary& summary);
    // The sessions page's progress of the current session (set_active_session).
    void update_session_progress();
    void start_session(const std::string& target);
    // One wizard with the whole device scope chosen, one session for all of it.
    void start_session_for_device_scope();
    void end_session(const std::string& target);
    void end_session_for_device_scope();
    void stop_all_sessions();
    void update_current_session_time();
    void push_current_session_policy();
    void request_current_session_attendance();
    void open_session_labs();
    void prune_expired_sessions(bool send_end);
    std::optional<Json> current_session() const;
    std::vector<std::string> current_session_targets() const;
    // Inbound: a connecting agent, session events, an agent asking to end, attendance and submissions.
    void handle_session_restore_request(const Json& data, const std::string& payload);
    void handle_session_event(const std::string& topic, const std::string& payload, const Json& data);
    void handle_session_end_requested(const Json& data);
    void prompt_attendance_for_selected();
    bool save_attendance_event(const Json& data, const std::string& payload);
    void handle_session_submission(const Json& data, const std::string& payload);
    // Points a fresh transport's file receiver at the running session's submission folder.
    void apply_session_submission_dir(TCPClientWorker& worker);
    SessionAuthority& session_authority();
    AttendanceIntake& attendance_intake();

    // Run the session wizard and the attendance prompt in place of exec(); true means accepted.
    // Tests set them; empty runs the dialog.
    std::function<bool(SessionWizardDialog&)> session_wizard_runner;
    std::function<bool(AttendancePromptDialog&)> attendance_dialog_runner;
    // Where session commands go; null sends through send_command. Tests set it.
    CommandSink* session_command_sink = nullptr;

    struct SessionWiring;
    struct SessionWiringDeleter {
        void operator()(SessionWiring* wiring) const;
    };
    std::unique_ptr<SessionWiring, SessionWiringDeleter> session_wiring;

    // --- labs: saved labs, rescans ---
    void load_lab_definitions();
    void save_lab_definitions();
    void update_lab_actions();
    void configure_routine_network_scans();
    // The name the preferences call.
    void configure_routine_scans() { configure_routine_network_scans(); }
    void check_routine_network_scan();
    void start_routine_network_scan();
    void cancel_routine_scan();
    void open_discovery_dialog(const std::optional<Json>& preset_lab = std::nullopt);
    void rescan_saved_lab();
    void reconnect_offline_agents();
    void delete_saved_lab();
    void apply_lab_scan(const Json& scan);
    void add_discovered_devices(const std::vector<Json>& devices, bool focus = true);
    // Whether the PC's agent is connected and identified on the running transport.
    bool agent_identified(const std::string& pc_name) const;

    // The labs and their discovered PCs. saved_labs and discovered_devices above are read views of
    // it, kept in step; code that replaces saved_labs saves and reloads the labs, as the imports do.
    SavedLabs lab_definitions{[this](const std::string& pc_name) { return agent_identified(pc_name); }};
    // Picks one of the lab names (sorted, the first preselected); null for a list dialog.
    std::function<std::optional<std::string>(const std::string& title, const std::vector<std::string>& names)>
        lab_chooser;
    // Runs the discovery wizard; null for a modal run.
    std::function<void(DiscoveryDialog& dialog)> discovery_runner;

    // --- maintenance: update, screens, files, power, status content ---
    void update_selected_or_all_agents();
    void check_updates_for_selected_or_all();
    void push_update_config_to_selected_or_all();
    static bool _looks_like_http_url(const QString& value);
    void open_screen_viewer(const QString& pc_name);
    void start_screen_stream(const QString& pc_name);
    void stop_screen_stream(const QString& pc_name);
    void collect_files(const Json& request);
    void request_files_from_selected();
    void distribute_files(const Json& request);
    void delete_files(const Json& request);
    void reboot_selected_devices();
    void shutdown_selected_devices();
    void confirm_shutdown_devices(const std::vector<std::string>& names);
    void show_status_content(const Json& request);

    // --- signals: connect_signals ---
    void connect_signals();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The device records' and incidents' calls back into the window.
    void incident_banner_changed(const IncidentBanner& banner) override;
    void refresh_dashboard() override;
    void init_device_records();

    MainWindowOptions options_;
    QString program_dir_;
    QString data_dir_;
    QString policy_file_;
    std::shared_ptr<const Clock> clock_;
    std::unique_ptr<Prompter> own_prompter_;
    std::unique_ptr<BundlePrompter> own_bundle_prompter_;
};

} // namespace tarnwick::monitor
