#pragma once

// The older settings store in the platform's per-user settings (organisation "Morv Tech",
// application "Tarnwick"). Kept for installations that still hold settings there.

#include <cstdint>
#include <memory>
#include <string>

#include "agent/config/provisioning.h"
#include "protocol/json.h"

class QSettings;

namespace tarnwick::agent {

class ConfigManager {
public:
    // Writes every default the store lacks.
    explicit ConfigManager(const Provisioning& provisioning = load_provisioning());
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // The stored value, else the key's default, else `fallback`.
    Json get(const std::string& key, const Json& fallback = nullptr) const;
    std::int64_t get_int(const std::string& key, std::int64_t fallback = 0) const;
    std::string get_str(const std::string& key, const std::string& fallback = {}) const;
    // True when the value's text, lower-cased, is "true" or "1".
    bool get_bool(const std::string& key, bool fallback = false) const;
    void set(const std::string& key, const Json& value);

    // Every default key with its current value.
    Json to_dict() const;
    // to_dict() as JSON indented by four blanks.
    std::string to_json() const;
    // Stores the known keys of a JSON object text under app/ (admin_password under security/).
    // Raises protocol::InvalidMessageError for a text that is not a JSON object.
    void load_json(const std::string& text);

private:
    Json defaults_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace tarnwick::agent
