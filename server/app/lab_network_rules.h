#pragma once

// What a user types as a lab network, turned into the range scanner's range text and into the
// label the Labs view shows. Both raise ScanSpecError with a message for the user.

#include <string>

namespace tarnwick::monitor {

// "192.168.10" and "192.168.10.0" become "192.168.10.0/24"; a full host address stays alone;
// CIDR networks and start-end ranges pass unchanged.
std::string friendly_ip_spec(const std::string& text);

// The network(s) the text covers in CIDR form, e.g. "192.168.10.0/24", or for a range the
// smallest covering list joined by ", ".
std::string subnet_label(const std::string& text);

} // namespace tarnwick::monitor
