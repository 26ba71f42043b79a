#pragma once

// The console's device table: one record per lab PC, keyed by PC name, merged from every status,
// reply, event and discovery result, and the rules that turn it into the device map, its counters,
// the control page's selection details and the dashboard counts. GUI thread only.
//
// Device record: {`state` (the agent state document merged key by key, plus the console's own
// keys), `last_seen` (UTC ISO 8601 with milliseconds and offset), `online` (bool), `incident`
// (incident record or null)}.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "server/app/console_services.h"

namespace tarnwick::monitor {

// What the device records ask of the window and of the desired-state concern.
class DeviceRecordListener {
public:
    virtual ~DeviceRecordListener() = default;
    // Restart the single-shot map refresh timer with `delay_ms`.
    virtual void schedule_device_map_refresh(int delay_ms) = 0;
    // The config status record for a merged state; nullopt keeps the one the state has.
    virtual std::optional<Json> resolve_device_config_status(const std::string& name, const Json& state)
    {
        (void)name;
        (void)state;
        return std::nullopt;
    }
    // Offer the desired configuration and lock to a PC that has just reported.
    virtual void sync_desired_config_to_device(const std::string& name) { (void)name; }
    virtual void sync_desired_blockscreen_to_device(const std::string& name) { (void)name; }
};

inline constexpr int default_offline_timeout_ms = 45000;
inline constexpr int merge_refresh_delay_ms = 250;
inline constexpr int filter_refresh_delay_ms = 120;

// --- Texts and keys of one state (never raise on malformed values) ---

// The state's `pc_name`, else the key.
QString device_item_text(const std::string& name, const Json& state);
// "<app> - <title>", else whichever exists, else "".
QString focused_app_text(const Json& state);
// "Active: USB, Apps, Browser, Session" (the parts that hold) or "Idle".
QString active_text(const Json& state);
// "present", "away", "locked" or "unknown".
QString device_presence_status(const Json& state);
// "Present", "Away", "Locked session" or "", with " (<idle> idle)" when the idle time is known.
QString presence_text(const Json& state);
// Idle seconds as "<m>m <ss>s" from one minute on, else "<s>s"; negative counts as 0.
QString idle_time_text(long long seconds);
// "Config: Implemented" and the other status texts; "Config: Unknown" without a record.
QString config_status_text(const Json& state);
// The `status` of the config status record; "unknown" when missing or empty.
QString device_config_status_key(const Json& state);
// "<session name> (<mm>:<ss>)" for an active session, else "".
QString tooltip_session_text(const Json& state);
// The map item's tooltip; `incident` null or empty for none.
QString device_tooltip(const Json& state, const Json& incident = Json());
// The lab from the state's lab keys, else from the PC name's prefix, else "Unassigned".
QString device_lab(const std::string& name, const Json& state);

bool agent_is_active_or_in_session(const Json& state);
bool device_is_active(const Json& state);
// The record carries an incident (a non-empty object).
bool record_has_incident(const Json& record);
bool record_online(const Json& record);
const Json& record_state(const Json& record);
const Json& record_incident(const Json& record);

// Config statuses that count as different, and as not yet known, on the map.
bool config_status_is_different(const QString& status);
bool config_status_is_unknown(const QString& status);

struct DeviceMapFilters {
    QString lab;                            // "" for every lab
    QString status = QStringLiteral("all"); // one of the twelve status filter keys
    QString search;                         // trimmed and lower-cased here as well
};
bool device_matches_filters(const std::string& name, const Json& record, const DeviceMapFilters& filters);

// Ascending: incident first, config different/failed first, active first, online first, lab, name.
struct DeviceSortKey {
    bool no_incident;
    bool config_ok;
    bool inactive;
    bool offline;
    QString lab;
    QString name;
    bool operator<(const DeviceSortKey& other) const;
};
DeviceSortKey device_sort_key(const std::string& name, const Json& record);

// The map item's text colour.
QString device_text_color(const Json& record);

// The device context menu's entries, in order; "Acknowledge Incident" only with an incident.
enum class DeviceMenuAction {
    refresh_status,
    lock_screen,
    unlock_screen,
    acknowledge_incident,
    separator,
    push_config,
    shut_down
};
struct DeviceMenuEntry {
    DeviceMenuAction action;
    QString text; // "" for a separator
};
std::vector<DeviceMenuEntry> device_context_menu(const QString& name, bool has_incident);
// The PC a map item stands for: its user data, else its text.
QString device_item_name(const QString& user_data, const QString& text);

// --- What the views are handed ---

// The thirteen counters, in the order `set_device_summary` takes them.
struct DeviceMapCounts {
    long long total = 0;
    long long visible = 0;
    long long online = 0;
    long long incidents = 0;
    long long labs = 0;
    long long locked = 0;
    long long sessions = 0;
    long long present = 0;
    long long away = 0;
    long long active = 0;
    long long config_ok = 0;
    long long config_different = 0;
    long long config_unknown = 0;
};

// One map item. `state` and `incident` point into the records and stay valid until they change.
struct DeviceMapItem {
    std::string name;
    QString text;
    QString tooltip;
    QString color;
    const Json* state = nullptr;
    // The incident the icon shows: only while online; null otherwise.
    const Json* icon_incident = nullptr;
};

struct DeviceMapView {
    QStringList labs;                 // non-empty, distinct
    std::vector<DeviceMapItem> items; // sorted, filtered
    DeviceMapCounts counts;
    Json incident_rows = Json::array();
};

// What `set_device_detail` of the control page receives.
struct DeviceDetail {
    QString name;
    Json state = Json::object();
    bool online = false;
    QString last_seen = QStringLiteral("-");
    Json incident; // null for none
};

class DeviceRecords {
public:
    explicit DeviceRecords(const Clock& clock, DeviceRecordListener* listener = nullptr);

    void set_listener(DeviceRecordListener* listener) { listener_ = listener; }

    // The one merge: keys of `state` replace the old values wholesale, the rest stay; the PC is
    // marked online and seen. An empty name does nothing.
    void upsert_device(const std::string& name, Json state);
    // A connect-mode heartbeat: seen and online, state merged key by key without the full merge.
    // False when the PC has no record.
    bool note_heartbeat(const std::string& name, const Json& heartbeat_state);
    // A disconnect notice or a discovery result that is not reachable yet. False without record.
    bool set_online(const std::string& name, bool online);
    // A PC without a record gets one: empty state, seen now, online. Returns the record.
    Json& ensure_device(const std::string& name);
    void remove_device(const std::string& name);

    // Sets the incident (null clears it); false without record.
    bool set_incident(const std::string& name, const Json& incident);
    // Writes one key of the PC's state; false without record.
    bool set_state_key(const std::string& name, const std::string& key, const Json& value);

    // Online exactly while the transport runs and the PC was seen within the offline time-out.
    // A PC marked offline by a disconnect stays offline until it reports again.
    void update_device_health();
    void set_transport_running(bool running) { transport_running_ = running; }
    bool transport_running() const { return transport_running_; }
    void set_offline_timeout_ms(int ms);
    int offline_timeout_ms() const { return offline_timeout_ms_; }

    void schedule_device_map_refresh(int delay_ms = merge_refresh_delay_ms);

    const DeviceRecordMap& devices() const { return devices_; }
    // For a concern that keeps its own keys in the records' state (the desired state's push
    // marks); every other change goes through the operations above.
    DeviceRecordMap& devices_for_concerns() { return devices_; }
    const Json* find(const std::string& name) const;

    // The map rebuild's data: labs (saved labs and the lab of every device), the sorted records
    // that pass the filters, the counters over all records and the incident rows.
    DeviceMapView device_map_view(const DeviceMapFilters& filters, const QStringList& saved_labs = {}) const;
    // The control page's input for the selected PC names (none, one or several).
    DeviceDetail selection_detail(const std::vector<std::string>& selected) const;
    // PCs that carry an incident.
    int active_incident_count() const;

    const Clock& clock() const { return clock_; }
    // Now as the records write `last_seen`.
    QString now_text() const;

private:
    const Clock& clock_;
    DeviceRecordListener* listener_;
    DeviceRecordMap devices_;
    bool transport_running_ = false;
    int offline_timeout_ms_ = default_offline_timeout_ms;
};

} // namespace tarnwick::monitor
