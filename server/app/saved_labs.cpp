#include "server/app/saved_labs.h"

#include <algorithm>
#include <set>

#include "protocol/json_access.h"
#include "protocol/text_rules.h"
#include "server/app/lab_network_rules.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

std::string text(const Json& obj, std::string_view key)
{
    return text_of(obj, key).toStdString();
}

// The first truthy member's text, as the Python-style "a or b" the stored records were made with.
std::string first_text(const Json& obj, std::initializer_list<std::string_view> keys)
{
    return first_non_empty(obj, keys).toStdString();
}

std::set<std::string> id_set(const Json& list)
{
    std::set<std::string> ids;
    if (!list.is_array())
        return ids;
    for (const auto& id : list) {
        const auto value = text_of(id).toStdString();
        if (!value.empty())
            ids.insert(value);
    }
    return ids;
}

int port_of(const Json& obj, std::string_view key)
{
    const auto port = whole_number_or(obj, key, 0);
    return port != 0 ? static_cast<int>(port) : DEFAULT_LAB_PORT;
}

} // namespace

std::string discovery_key(const Json& device)
{
    if (truthy(device, "device_id"))
        return text(device, "device_id");
    return text(device, "ip_address") + ":" + text(device, "port");
}

std::string discovered_pc_name(const Json& device)
{
    return first_text(device, {"pc_name", "ip_address"});
}

SavedLabs::SavedLabs(ConnectedTest connected) : connected_(std::move(connected)) {}

std::vector<std::string> SavedLabs::lab_names() const
{
    std::vector<std::string> names;
    for (const auto& [name, lab] : labs_)
        names.push_back(name);
    return names;
}

std::optional<Json> SavedLabs::lab(const std::string& name) const
{
    const auto found = labs_.find(name);
    if (found == labs_.end())
        return std::nullopt;
    return found->second;
}

std::vector<DeviceRegistration> SavedLabs::load(const Json& stored)
{
    labs_.clear();
    if (!stored.is_object())
        return {};
    std::vector<Json> devices;
    for (const auto& [name, lab] : stored.items()) {
        if (!lab.is_object())
            continue;
        labs_[name] = lab;
        const auto held = protocol::object_or_empty(lab, "devices");
        for (const auto& [id, device] : held.items())
            if (device.is_object())
                devices.push_back(device);
    }
    return add_discovered_devices(devices);
}

Json SavedLabs::stored_value() const
{
    Json value = Json::object();
    for (const auto& [name, lab] : labs_) {
        // Sorted keys inside each lab as well, as the store has always kept them.
        value[name] = Json::parse(nlohmann::json(lab).dump());
    }
    return value;
}

DeviceRegistration SavedLabs::registration_for(const std::string& key, const Json& device) const
{
    DeviceRegistration registration;
    registration.key = key;
    registration.pc_name = discovered_pc_name(device);
    registration.device = device;
    const auto lab_name = first_non_empty({text_of(device, "lab_name"), QStringLiteral("Unassigned")}).toStdString();
    const bool connected = !registration.pc_name.empty() && connected_ && connected_(registration.pc_name);
    if (connected) {
        registration.state = Json{{"pc_name", registration.pc_name},
                                  {"lab", lab_name},
                                  {"subnet", first_text(device, {"subnet"})},
                                  {"discovered", true}};
        registration.mark_offline = false;
        return registration;
    }
    registration.state = Json{{"pc_name", registration.pc_name},
                              {"device_id", key},
                              {"ip_address", first_text(device, {"ip_address"})},
                              {"tcp_port", port_of(device, "port")},
                              {"version", first_text(device, {"version"})},
                              {"lab", lab_name},
                              {"subnet", first_text(device, {"subnet"})},
                              {"discovered", true}};
    return registration;
}

std::optional<std::string> SavedLabs::name_holder(const std::string& pc_name, const std::string& key) const
{
    if (pc_name.empty())
        return std::nullopt;
    for (const auto& [other, device] : discovered_)
        if (other != key && discovered_pc_name(device) == pc_name)
            return other;
    return std::nullopt;
}

std::map<std::string, std::string> SavedLabs::claimed_names() const
{
    std::map<std::string, std::string> names;
    for (const auto& [key, device] : discovered_) {
        const auto name = discovered_pc_name(device);
        if (!name.empty())
            names.emplace(name, key);
    }
    return names;
}

std::vector<DeviceRegistration> SavedLabs::add_discovered_devices(const std::vector<Json>& devices,
                                                                  std::vector<NameConflict>* conflicts)
{
    std::vector<DeviceRegistration> registrations;
    for (const auto& device : devices) {
        if (!device.is_object())
            continue;
        const auto key = discovery_key(device);
        if (const auto holder = name_holder(discovered_pc_name(device), key)) {
            if (conflicts)
                conflicts->push_back({discovered_pc_name(device), key, text(device, "ip_address"), *holder});
            continue;
        }
        discovered_[key] = device;
        auto registration = registration_for(key, device);
        if (registration.pc_name.empty())
            continue;
        registrations.push_back(std::move(registration));
    }
    return registrations;
}

LabScanOutcome SavedLabs::apply_lab_scan(const Json& scan)
{
    LabScanOutcome outcome;
    if (!scan.is_object())
        return outcome;
    const auto name = protocol::trimmed(text(scan, "name"));
    if (name.empty())
        return outcome;
    outcome.applied = true;
    outcome.name = name;
    outcome.routine = truthy(scan, "routine");

    const auto existing = labs_.count(name) ? labs_.at(name) : Json::object();
    const auto previous = id_set(protocol::array_or_empty(existing, "device_ids"));
    const auto found = id_set(protocol::array_or_empty(scan, "found_device_ids"));
    const auto subnet = text(scan, "subnet");

    // Names as the saved devices hold them, then as this scan's accepted answers claim them.
    std::map<std::string, std::string> claimed = claimed_names();
    std::vector<Json> chosen;
    for (const auto& device : protocol::array_or_empty(scan, "devices")) {
        if (!device.is_object())
            continue;
        Json copy = device;
        copy["lab_name"] = name;
        copy["subnet"] = subnet;
        const auto key = discovery_key(copy);
        const auto pc_name = discovered_pc_name(copy);
        if (!pc_name.empty()) {
            const auto holder = claimed.find(pc_name);
            if (holder != claimed.end() && holder->second != key) {
                outcome.conflicts.push_back({pc_name, key, text(copy, "ip_address"), holder->second});
                continue;
            }
            // A device that takes a new name gives up its old one.
            for (auto it = claimed.begin(); it != claimed.end();)
                it = it->second == key ? claimed.erase(it) : std::next(it);
            claimed[pc_name] = key;
        }
        chosen.push_back(std::move(copy));
    }

    std::set<std::string> chosen_ids;
    Json held = protocol::object_or_empty(existing, "devices");
    for (const auto& device : chosen) {
        if (!truthy(device, "device_id"))
            continue;
        const auto id = text(device, "device_id");
        chosen_ids.insert(id);
        held[id] = device;
    }

    std::set<std::string> all_ids = previous;
    all_ids.insert(chosen_ids.begin(), chosen_ids.end());
    Json ids = Json::array();
    for (const auto& id : all_ids)
        ids.push_back(id);

    const auto port = whole_number(protocol::find_member(scan, "port") ? *protocol::find_member(scan, "port") : Json());
    labs_[name] = Json{{"name", name},
                       {"scan_input", text(scan, "scan_input")},
                       {"subnet", subnet},
                       {"port", port ? *port : DEFAULT_LAB_PORT},
                       {"scanned_at", text(scan, "scanned_at")},
                       {"device_ids", ids},
                       {"devices", held}};

    outcome.registrations = add_discovered_devices(chosen, &outcome.conflicts);

    for (const auto& id : previous) {
        if (found.count(id))
            continue;
        ++outcome.missing;
        const auto known = discovered_.find(id);
        if (known == discovered_.end())
            continue;
        const auto pc_name = discovered_pc_name(known->second);
        // A PC whose agent answers on its own connection is online whatever the scan saw.
        if (pc_name.empty() || (connected_ && connected_(pc_name)))
            continue;
        outcome.offline_pc_names.push_back(pc_name);
    }
    outcome.found = static_cast<int>(found.size());
    outcome.added = static_cast<int>(std::count_if(chosen_ids.begin(), chosen_ids.end(),
                                                   [&](const std::string& id) { return !previous.count(id); }));
    outcome.log_line = "LAB SCAN [" + name + "]: " + std::to_string(outcome.found) + " found, " +
                       std::to_string(outcome.added) + " new, " + std::to_string(outcome.missing) + " offline.";
    return outcome;
}

LabDeletion SavedLabs::delete_saved_lab(const std::string& name)
{
    LabDeletion deletion;
    const auto found = labs_.find(name);
    if (found == labs_.end())
        return deletion;
    const Json removed = found->second;
    labs_.erase(found);
    deletion.deleted = true;
    deletion.name = name;

    std::set<std::string> retained;
    for (const auto& [other, lab] : labs_) {
        const auto ids = id_set(protocol::array_or_empty(lab, "device_ids"));
        retained.insert(ids.begin(), ids.end());
    }
    const auto held = protocol::object_or_empty(removed, "devices");
    for (const auto& id : id_set(protocol::array_or_empty(removed, "device_ids"))) {
        if (retained.count(id))
            continue;
        Json device;
        if (const auto known = discovered_.find(id); known != discovered_.end()) {
            device = known->second;
            discovered_.erase(known);
        } else if (const auto* copy = protocol::find_member(held, id)) {
            device = *copy;
        }
        const auto pc_name = device.is_object() ? discovered_pc_name(device) : std::string();
        if (!pc_name.empty())
            deletion.removed_pc_names.push_back(pc_name);
        ++deletion.removed_count;
    }
    deletion.log_line =
        "LAB DELETED [" + name + "]: removed " + std::to_string(deletion.removed_count) + " saved connection(s).";
    return deletion;
}

std::string name_conflict_log_line(const NameConflict& conflict)
{
    // Whatever a peer wrote there, the line stays short.
    auto shown = [](const std::string& value) { return QString::fromStdString(value).left(120).toStdString(); };
    return "NAME CONFLICT [" + shown(conflict.pc_name) + "]: device " + shown(conflict.key) + " at " +
           shown(conflict.ip_address.empty() ? std::string("-") : conflict.ip_address) +
           " answers under the name of device " + shown(conflict.holder_key) + "; not added.";
}

std::string discovered_devices_log_line(std::size_t count)
{
    return "Added " + std::to_string(count) + " discovered PC(s) and opened outbound control connections.";
}

ReconnectTexts reconnect_texts(int count)
{
    if (count > 0)
        return {"RECONNECT: attempting " + std::to_string(count) + " known offline agent(s).",
                "Reconnecting offline agents", "Attempting " + std::to_string(count) + " known address(es).", "info"};
    return {"", "Reconnect complete", "No known offline agents require a connection attempt.", "success"};
}

bool routine_scan_due(const std::string& last_scan_text, double interval_seconds, double now_wall)
{
    if (interval_seconds <= 0)
        return false;
    const auto last = parse_iso_time(QString::fromStdString(last_scan_text), UnzonedAs::utc);
    if (!last)
        return true;
    const double elapsed = now_wall - static_cast<double>(last->toMSecsSinceEpoch()) / 1000.0;
    return elapsed >= interval_seconds;
}

std::optional<RoutineScanPlan> routine_scan_plan(const Json& lab, const Json& tcp_settings)
{
    RoutineScanPlan plan;
    plan.name = protocol::trimmed(text(lab, "name"));
    plan.network = protocol::trimmed(first_text(lab, {"scan_input", "subnet"}));
    if (plan.name.empty() || plan.network.empty())
        return std::nullopt;
    plan.subnet = text(lab, "subnet");
    if (plan.subnet.empty()) {
        try {
            plan.subnet = subnet_label(plan.network);
        } catch (const std::exception&) {
            // The scan reports the unreadable network itself.
        }
    }
    auto port = whole_number_or(lab, "port", 0);
    if (port == 0)
        port = whole_number_or(tcp_settings, "agent_port", 0);
    plan.port = port != 0 ? static_cast<int>(port) : DEFAULT_LAB_PORT;
    const auto* timeout = protocol::find_member(tcp_settings, "scan_timeout_ms");
    const double timeout_ms = timeout && timeout->is_number() ? timeout->get<double>() : 800.0;
    plan.timeout_seconds = std::max(0.1, timeout_ms / 1000.0);
    plan.token = text(tcp_settings, "auth_token");
    plan.monitor_id = text(tcp_settings, "monitor_id");
    plan.monitor_name = text(tcp_settings, "monitor_name");
    return plan;
}

Json routine_scan_record(const RoutineScanPlan& plan, std::vector<Json> devices, const std::string& scanned_at)
{
    Json found_ids = Json::array();
    Json list = Json::array();
    for (auto& device : devices) {
        if (!device.is_object())
            continue;
        device["lab_name"] = plan.name;
        device["subnet"] = plan.subnet;
        if (truthy(device, "device_id"))
            found_ids.push_back(text(device, "device_id"));
        list.push_back(std::move(device));
    }
    return Json{{"name", plan.name}, {"scan_input", plan.network},    {"subnet", plan.subnet},    {"port", plan.port},
                {"devices", list},   {"found_device_ids", found_ids}, {"scanned_at", scanned_at}, {"routine", true}};
}

} // namespace tarnwick::monitor
