#pragma once

// Security incidents: a USB storage device inserted, a blocked application started, a blocked tab
// opened. Each becomes the incident record of its PC's device record (the newest replaces the
// previous), is listed on the map, shown in the banner and acknowledged. GUI thread only.
//
// Incident record: {`event`, `level`, `label`, `detail`, `text`, `time` (local "%H:%M:%S"),
// `timestamp` (UTC ISO 8601 with offset)}.

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/app/console_services.h"
#include "server/app/device_records.h"

namespace tarnwick::monitor {

struct IncidentKind {
    QString level;
    QString label;
};
// The level and label of an event name; "info", "Security event" for any other event.
IncidentKind incident_kind(const QString& event);

// (PC name, detail) of a security event: from the event record (or the payload when it is a JSON
// object), else from the older plain-text forms "host:<pc>" and "<pc>: <detail>".
std::pair<QString, QString> parse_event_payload(const std::string& payload, const Json& data = Json());

// The incident record for an event arriving at `wall_seconds`.
Json make_incident(const QString& event, const QString& detail, double wall_seconds);

// "No recent incidents", or the lines Incident, Severity, Time, Detail and Event.
QString incident_detail_text(const Json& incident);

// The map's incident rows: critical, warning, info, then other levels; newest first within a
// level by `timestamp` as text.
Json active_incident_rows(const DeviceRecordMap& devices);

// What the incident banner shows.
struct IncidentBanner {
    bool visible = false;
    std::string target; // the PC, "" when none
    QString level;      // lower case
    QString title;      // "<LEVEL> INCIDENT"
    QString detail;
    QString background;
    QString border;
    QString text_color;
    QString style_sheet;
    bool acknowledge_enabled = false;
    // 0 while the banner stays until dismissed; else how long it stays.
    int hide_after_ms = 0;
};

struct BannerColors {
    QString background;
    QString border;
    QString text;
};
// Unknown levels take the info colours.
BannerColors banner_colors(const QString& level);

inline constexpr int incident_banner_hide_ms = 12000;

// Where "View" on the banner leads: the map with this status filter, and the PC to select.
struct IncidentViewRequest {
    QString status_filter;
    std::string pc_name;
};

class IncidentListener {
public:
    virtual ~IncidentListener() = default;
    virtual void incident_banner_changed(const IncidentBanner& banner) { (void)banner; }
    virtual void refresh_dashboard() {}
};

class Incidents {
public:
    Incidents(DeviceRecords& records, ActivityLog& log, Prompter& prompter, const Clock& clock,
              IncidentListener* listener = nullptr);

    void set_listener(IncidentListener* listener) { listener_ = listener; }

    // `topic` ends in the event name; `data` is the event record, `payload` its JSON text.
    void handle_security_event(const std::string& topic, const std::string& payload, const Json& data);
    void mark_device_incident(const std::string& name, const Json& incident);
    // "ALL", a list of PC names or one name; returns the PCs that had an incident.
    std::vector<std::string> clear_incident(const Json& target);

    void acknowledge_selected_incident(const std::vector<std::string>& selected);
    void acknowledge_all_incidents();
    void acknowledge_map_incidents(const std::vector<std::string>& selected);
    void acknowledge_device_incident(const std::string& name);
    void acknowledge_current_incident();

    void show_incident_alert(const std::string& name, const Json& incident);
    void hide_incident_alert();
    void refresh_incident_alert();
    // Hides a non-critical banner whose time is up; true when it did. The window's single-shot
    // timer calls it; `incident_alert_remaining_ms` says when to ask again.
    bool hide_expired_incident_alert();
    std::optional<int> incident_alert_remaining_ms() const;
    IncidentViewRequest view_current_incident() const;

    const IncidentBanner& banner() const { return banner_; }
    const std::string& current_incident_alert_target() const { return banner_.target; }
    int active_incident_count() const { return records_.active_incident_count(); }

private:
    void log_ack(const std::vector<std::string>& cleared, const std::string& none_target, const char* none_text);
    void banner_changed();

    DeviceRecords& records_;
    ActivityLog& log_;
    Prompter& prompter_;
    const Clock& clock_;
    IncidentListener* listener_;
    IncidentBanner banner_;
    std::optional<double> hide_due_; // steady seconds
};

} // namespace tarnwick::monitor
