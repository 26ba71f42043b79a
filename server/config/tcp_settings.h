#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include "protocol/json.h"

namespace tarnwick::monitor {

class MonitorStore;

inline constexpr const char* DEFAULT_MONITOR_HOST = "0.0.0.0";
inline constexpr const char* MONITOR_NAME_PREFIX = "Tarnwick Monitor TCP - ";

// A setting that cannot be used as it stands, such as a port that is no integer or out of range.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// host "0.0.0.0", port 9001, discovery_port 9002, auth_token "" (the installation supplies it),
// monitor_id "" and monitor_name "".
Json default_tcp_settings();

// The stored settings, then the TARNWICK_* environment, normalised; a missing monitor id is
// minted and the whole record stored so the identity stays. Throws SettingsError for a bad port.
Json load_tcp_settings(const std::optional<QString>& db_path = std::nullopt);
Json load_tcp_settings(MonitorStore& store);

// Lays `settings` over the defaults, normalises, stores every key and returns what was stored.
// Nothing is stored when a port is bad. An empty token leaves the stored one in place.
Json save_tcp_settings(const Json& settings, const std::optional<QString>& db_path = std::nullopt);
Json save_tcp_settings(const Json& settings, MonitorStore& store);

// Trimmed host, "0.0.0.0" when empty; the installed build also maps loop-back names to
// "0.0.0.0" so that agents on other PCs can reach the server.
QString normalize_host(const QString& host);
QString normalize_host(const QString& host, bool packaged);

// "Tarnwick Monitor TCP - " and the host name.
QString default_monitor_name();

// "monitor-" and 12 lower-case hexadecimal digits from a fresh random UUID.
std::string new_monitor_id();

// A port from a stored text, an environment value or a number: an integer from 0 to 65535
// (0 lets the system choose). Throws SettingsError naming the key.
int port_value(const Json& value, const char* key);

} // namespace tarnwick::monitor
