#include "server/app/command_targets.h"

#include <set>

#include "protocol/json_access.h"
#include "server/app/console_concerns.h"

namespace tarnwick::monitor {

std::vector<std::string> distinct_names(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& name : names)
        if (seen.insert(name).second)
            out.push_back(name);
    return out;
}

bool is_all_target(const std::string& target)
{
    return target == "ALL" || target == "all" || target == "*";
}

std::vector<std::string> device_scope_targets(const DeviceSelection& selection, const DeviceRecordStore& records)
{
    auto selected = distinct_names(selection.selected);
    if (!selected.empty())
        return selected;
    if (!selection.lab.empty()) {
        std::vector<std::string> in_lab;
        for (const auto& [name, record] : records.devices())
            if (records.device_lab(name) == selection.lab)
                in_lab.push_back(name);
        return in_lab;
    }
    return {"ALL"};
}

std::string selected_target_label(const DeviceSelection& selection, const std::string& fallback)
{
    const auto selected = distinct_names(selection.selected);
    if (selected.empty())
        return selection.lab.empty() ? fallback : "Lab: " + selection.lab;
    if (selected.size() == 1)
        return selected.front();
    return std::to_string(selected.size()) + " selected devices";
}

bool selection_targets_all_devices(const DeviceSelection& selection, const DeviceRecordMap& devices)
{
    if (selection.selected.empty())
        return selection.lab.empty();
    if (devices.empty())
        return false;
    const std::set<std::string> selected(selection.selected.begin(), selection.selected.end());
    if (selected.size() != devices.size())
        return false;
    for (const auto& [name, record] : devices)
        if (!selected.count(name))
            return false;
    return true;
}

std::vector<std::string> operation_expected_targets(const std::string& target, const DeviceRecordMap& devices)
{
    if (is_all_target(target)) {
        std::vector<std::string> online;
        for (const auto& [name, record] : devices)
            if (protocol::get_bool(record, "online").value_or(false))
                online.push_back(name);
        return online;
    }
    if (target.empty())
        return {};
    return {target};
}

std::string join_names(const std::vector<std::string>& names, const std::string& separator)
{
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += separator;
        out += name;
    }
    return out;
}

} // namespace tarnwick::monitor
