#pragma once

// Where a command goes: the device scope of the labs page's selection, the label naming it, whether
// it addresses the whole fleet, and which PCs an operation waits for.

#include <string>
#include <vector>

#include "server/app/console_services.h"

namespace tarnwick::monitor {

class DeviceRecordStore;

// The labs page's choice at the moment of an action.
struct DeviceSelection {
    // PC names of the selected items, in list order (repeats are ignored).
    std::vector<std::string> selected;
    // The lab chosen on the device map, "" for none.
    std::string lab;
};

// The names in order, each once.
std::vector<std::string> distinct_names(const std::vector<std::string>& names);

// "ALL", "all" and "*" address every agent.
bool is_all_target(const std::string& target);

// The selected PCs; else every device record of the chosen lab, in table order (possibly none);
// else the single target "ALL".
std::vector<std::string> device_scope_targets(const DeviceSelection& selection, const DeviceRecordStore& records);

// "Lab: <lab>", the fallback, the one selected PC's name, or "<n> selected devices".
std::string selected_target_label(const DeviceSelection& selection, const std::string& fallback = "ALL");

// True with nothing selected and no lab chosen, or when the selected names are exactly the names
// of all device records (and there are some).
bool selection_targets_all_devices(const DeviceSelection& selection, const DeviceRecordMap& devices);

// The PCs whose acknowledgement completes an operation: every online record for an all-target,
// the one name otherwise, nobody for "".
std::vector<std::string> operation_expected_targets(const std::string& target, const DeviceRecordMap& devices);

std::string join_names(const std::vector<std::string>& names, const std::string& separator = ", ");

} // namespace tarnwick::monitor
