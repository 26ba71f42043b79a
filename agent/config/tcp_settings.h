#pragma once

// The agent's network settings (tcp_settings.json with environment overrides), its data folders
// and its persistent device identity.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr int DEFAULT_SERVER_PORT = 9001;
inline constexpr int DEFAULT_DISCOVERY_PORT = 9002;

// Where the settings file lives: under the agent data folder for the installed program, beside
// this module in a source tree.
enum class SettingsLayout { Installed, Development };
SettingsLayout current_settings_layout();

// <data root>/Morv Tech/Tarnwick TCP/agent, where the data root is PROGRAMDATA when set and not
// empty, else AppData/Roaming of the home folder. Not created here.
std::filesystem::path agent_data_path();
// The `config` folder of the agent data folder. Not created here.
std::filesystem::path agent_config_dir();

// The defaults of the network settings, the per-install token included.
Json default_tcp_settings();

// The installed program's settings file (never created here).
std::filesystem::path runtime_tcp_settings_path();
// The settings file of a source tree.
std::filesystem::path development_tcp_settings_path();
// The settings file in use: the given path unchanged, else the layout's file; in the installed
// layout a missing file is seeded first (errors of that are raised).
std::filesystem::path tcp_settings_path(const std::optional<std::filesystem::path>& path = std::nullopt,
                                        SettingsLayout layout = current_settings_layout());
// Writes the defaults as a new settings file, creating its folders. Raises std::runtime_error.
void seed_tcp_settings(const std::filesystem::path& path);

// The file's JSON object, or an empty object after moving a bad file aside to
// "<name>.bad-YYYYMMDDTHHMMSSZ" (UTC of `now`).
Json read_settings_file(const std::filesystem::path& path,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The name a bad settings file is moved to.
std::filesystem::path bad_settings_path(const std::filesystem::path& path, std::chrono::system_clock::time_point now);

// A port 1..65535 from a number (truncated toward zero) or a text spelling a whole number, else
// `fallback`. valid_integer does the same without the range.
int valid_port(const Json& value, int fallback);
std::int64_t valid_integer(const Json& value, std::int64_t fallback);

// The configured monitors as monitor targets {id, name, host, port, auth_token, priority},
// sorted by priority (stable), with the legacy target for `server_host` when needed.
Json normalize_monitors(const Json& settings);

// The effective network settings.
Json load_tcp_settings(const std::optional<std::filesystem::path>& path = std::nullopt,
                       SettingsLayout layout = current_settings_layout());

// The persistent identity "device-" + 32 hex digits, read from or written to `identity_path`
// (default: device_id.txt in the installed config folder); derived when it cannot be stored.
std::string load_or_create_device_id(const std::optional<std::filesystem::path>& identity_path = std::nullopt);

// "device-" + the hex digits of the version-5 UUID (DNS namespace) of "<computer>-<node>".
std::string derive_device_id(const std::string& computer_name, std::uint64_t hardware_address);
// The identity this machine derives: COMPUTERNAME, else HOSTNAME, else "unknown", and the
// first network hardware address.
std::string derived_device_id();

} // namespace tarnwick::agent
