#pragma once

// The updater's pure rules: settings, flags and intervals, version comparison, the update offer
// read from a manifest, the installer's file name and arguments, and the download report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr std::int64_t MIN_UPDATE_INTERVAL_SECONDS = 60;
inline constexpr std::int64_t DEFAULT_UPDATE_INTERVAL_SECONDS = 3600;
inline constexpr const char* DEFAULT_INSTALLER_NAME = "Tarnwick_Setup.exe";
inline constexpr const char* DEFAULT_OFFER_NAME = "Tarnwick";

struct UpdaterSettings {
    std::string version_url;
    std::string app_url;
    std::string version = "0";
    std::int64_t interval = DEFAULT_UPDATE_INTERVAL_SECONDS;
    bool enabled = true;
    bool auto_install = true;
    bool silent = true;
};

// A flag: a text is true when, trimmed and lower-cased, it is "1", "true", "yes", "on" or
// "enabled"; any other value by its plain truth.
bool updater_flag(const Json& value);

// Seconds between checks from a given value: nothing when the value is empty (null, "", blanks)
// or not a number; otherwise at least MIN_UPDATE_INTERVAL_SECONDS.
std::optional<std::int64_t> interval_from(const Json& value);

// The settings from the updater settings record.
UpdaterSettings updater_settings_from(const Json& record);

// Applies the update config changes that are given; the others keep their values.
void apply_update_changes(UpdaterSettings& settings, const Json& changes);

// The numbers of a version text, each as decimal digits without leading zeros (so any length
// compares): "v4.0.1-beta2" gives 4, 0, 1, 2; "4.0.1+build.5a7" gives 4, 0, 1, 57.
std::vector<std::string> parse_version(std::string_view text);
// Whether `offered` is newer than `running`, the shorter number list extended with zeros.
bool is_newer(std::string_view offered, std::string_view running);

// A whole address with the scheme https and a host.
bool is_https_address(std::string_view text);

// Exactly 64 hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// What a manifest offers, before it is compared with the running version.
struct ManifestOffer {
    std::string version;
    std::string url;
    Json manifest;
};

// The offered version and installer address of a manifest; raises std::runtime_error with the
// manifest's error texts.
ManifestOffer read_manifest(const Json& manifest, const std::string& configured_app_url);
// The update offer {version, url, sha256, notes, name}; raises when the digest is not valid.
Json build_offer(const ManifestOffer& offered);

// The installer's file name from its address: the last path segment, percent-decoded, reduced to
// letters, digits, dot, dash and underscore, without leading dots; DEFAULT_INSTALLER_NAME when
// nothing safe is left or the segment holds a path separator.
std::string installer_file_name(std::string_view url);

// The installer's arguments: the silent switches, or none.
std::vector<std::string> installer_arguments(bool silent);

// Download progress {path, bytes, total, percent}; percent is null when no length was announced.
Json download_progress(const std::string& path, std::int64_t bytes, std::int64_t total);

// The argument that hands an offer to the external updater program.
std::string external_updater_config(const Json& offer, bool silent);

} // namespace tarnwick::agent
