#pragma once

// The labs the console found by scanning, merged scan by scan, and the discovered PCs they hold.
// The window applies the outcomes to its device records and the outbound hub.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr int DEFAULT_LAB_PORT = 9001;

// A discovered device's key: its device_id, else "<ip_address>:<port>".
std::string discovery_key(const Json& device);
// The PC name a discovered device goes by: its pc_name, else its ip_address ("" with neither).
std::string discovered_pc_name(const Json& device);

// One discovered device to register with the records and the hub.
struct DeviceRegistration {
    std::string key;
    std::string pc_name;
    Json device; // the discovered device, for the hub
    // What to merge into the device record. For a PC whose agent is connected only the lab fields,
    // so a scan never overwrites what the live connection reported.
    Json state;
    // A discovered PC counts as offline until its agent is identified; never for a connected one.
    bool mark_offline = true;
};

// A device that answered under a PC name another device holds in the saved labs. It is not
// added, renamed or connected under that name.
struct NameConflict {
    std::string pc_name;
    std::string key;        // the answering device's discovery key
    std::string ip_address; // where it answered
    std::string holder_key; // the device that holds the name
};
// "NAME CONFLICT [<pc>]: device <key> at <ip> answers under the name of device <holder>; not added."
std::string name_conflict_log_line(const NameConflict& conflict);

struct LabScanOutcome {
    bool applied = false; // false for a scan without a name
    std::string name;
    bool routine = false;
    std::vector<DeviceRegistration> registrations;
    // Records of PCs that left the lab's answer; connected PCs are never among them.
    std::vector<std::string> offline_pc_names;
    std::vector<NameConflict> conflicts;
    int found = 0;
    int added = 0;
    int missing = 0;
    std::string log_line;
};

struct LabDeletion {
    bool deleted = false;
    std::string name;
    // PCs held by no other lab: their endpoints and records go.
    std::vector<std::string> removed_pc_names;
    int removed_count = 0;
    std::string log_line;
};

class SavedLabs {
public:
    // Whether the agent of a PC name is connected and identified right now.
    using ConnectedTest = std::function<bool(const std::string& pc_name)>;

    explicit SavedLabs(ConnectedTest connected = {});

    // Lab name to saved lab, sorted by name.
    const std::map<std::string, Json>& labs() const { return labs_; }
    const std::map<std::string, Json>& discovered_devices() const { return discovered_; }
    bool empty() const { return labs_.empty(); }
    std::vector<std::string> lab_names() const;
    std::optional<Json> lab(const std::string& name) const;

    // Replaces the labs with a stored value; anything but an object gives none. Returns the
    // registrations of every device the labs hold.
    std::vector<DeviceRegistration> load(const Json& stored);
    // The labs as one object keyed by lab name, keys sorted.
    Json stored_value() const;

    // A scan answer updates a saved device (its address, its name) only under the same key, and
    // never to a name another key holds: such answers come back as conflicts and change nothing.
    LabScanOutcome apply_lab_scan(const Json& scan);
    // Stores the devices under their keys and says what to register; devices without a PC name
    // are stored but not registered. A device under a name that another key holds is neither:
    // it is added to `conflicts` when given.
    std::vector<DeviceRegistration> add_discovered_devices(const std::vector<Json>& devices,
                                                           std::vector<NameConflict>* conflicts = nullptr);
    // PC name to the key of the discovered device that holds it.
    std::map<std::string, std::string> claimed_names() const;
    LabDeletion delete_saved_lab(const std::string& name);

private:
    // The key other than `key` whose device goes by `pc_name`, if any.
    std::optional<std::string> name_holder(const std::string& pc_name, const std::string& key) const;
    DeviceRegistration registration_for(const std::string& key, const Json& device) const;

    ConnectedTest connected_;
    std::map<std::string, Json> labs_;
    std::map<std::string, Json> discovered_;
};

// "Added <n> discovered PC(s) and opened outbound control connections."
std::string discovered_devices_log_line(std::size_t count);
// "RECONNECT: ..." and the banner texts for a reconnect request that concerned `count` endpoints.
struct ReconnectTexts {
    std::string log_line; // empty when nothing is logged
    std::string title;
    std::string detail;
    std::string level;
};
ReconnectTexts reconnect_texts(int count);

// Whether a routine scan is due: `last_scan_text` is the stored UTC time (a trailing "Z" or no
// zone read as UTC; unreadable or empty counts as never), `now_wall` seconds since the epoch.
bool routine_scan_due(const std::string& last_scan_text, double interval_seconds, double now_wall);

// What a routine scan does for one lab; nullopt for a lab without a name or a network.
struct RoutineScanPlan {
    std::string name;
    std::string network; // as typed; friendly_ip_spec turns it into the scanner's range
    std::string subnet;  // the lab's label, else the network's
    int port = DEFAULT_LAB_PORT;
    double timeout_seconds = 0.8;
    std::string token;
    std::string monitor_id;
    std::string monitor_name;
};
std::optional<RoutineScanPlan> routine_scan_plan(const Json& lab, const Json& tcp_settings);
// The lab scan record a routine scan emits for the devices it found.
Json routine_scan_record(const RoutineScanPlan& plan, std::vector<Json> devices, const std::string& scanned_at);

} // namespace tarnwick::monitor
