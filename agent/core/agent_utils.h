#pragma once

// Agent utilities: the admin password hash and check, start at logon and the local address. The
// window helpers (taskbar, image blobs) live in agent/ui/window_utils.h.

#include <filesystem>
#include <optional>
#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

// SHA-256 of the password's UTF-8 bytes followed by the salt, as 64 lower-case hex digits. The
// one-argument form uses the installation's salt from the provisioning file.
std::string hash_password(const std::string& password);
std::string hash_password(const std::string& password, const std::string& salt);

// Checks an entered password (stripped) against a stored value (stripped): an empty stored
// value matches nothing; 64 hex digits are a hash; anything else is compared as plain text.
// Comparisons take the same time wherever the texts differ.
bool verify_password(const std::string& password, const std::string& stored_hash);
bool verify_password(const std::string& password, const std::string& stored_hash, const std::string& salt);
// Outside values: null reads as "", other values by their text.
bool verify_password(const Json& password, const Json& stored_hash);

// The logon entry's command: the program path in double quotes.
std::string start_command(const std::string& program_path);
// Writes or removes the current user's Run entry `app_name` for `app_path` (default: this
// executable). false where the system has none; registry failures are raised.
bool set_start_with_windows(bool enabled, const std::string& app_name = "Tarnwick",
                            const std::optional<std::string>& app_path = std::nullopt);

// The local IPv4 address the system would use toward `probe_address` (nothing is sent), else
// "127.0.0.1".
std::string get_ip_address(const std::string& probe_address = "1.1.1.1");

// The JSON value of a file; raises protocol::InvalidMessageError or std::runtime_error.
Json load(const std::filesystem::path& file_path);
// The environment variable COMPUTERNAME ("" when unset).
std::string get_hostname();

} // namespace tarnwick::agent
