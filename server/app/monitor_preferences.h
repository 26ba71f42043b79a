#pragma once

// The monitor preferences: their defaults, how stored text is read back, what applying them changes
// in the running console, and the look (theme and density style sheets).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr const char* PREFERENCES_KEY = "monitor/preferences";
inline constexpr const char* WINDOW_GEOMETRY_KEY = "window/geometry";
inline constexpr const char* WINDOW_TAB_INDEX_KEY = "window/tab_index";
inline constexpr const char* FALLBACK_MONITOR_NAME = "Tarnwick Monitor TCP";
inline constexpr const char* COMPACT_DENSITY_RULE =
    "QPushButton { padding: 5px 9px; } QLineEdit, QComboBox { padding: 5px 7px; }";

// The record the settings page edits when nothing is stored: name and port from the TCP settings.
Json default_monitor_preferences(const Json& tcp_settings);

// The stored keys laid over the defaults; keys the defaults lack are kept. Text that is no JSON
// object counts as nothing stored.
Json overlay_monitor_preferences(const Json& defaults, const std::optional<std::string>& stored_text);

// The text stored under PREFERENCES_KEY: sorted keys.
std::string preferences_store_text(const Json& preferences);

// What applying the preferences changes in the running console.
struct PreferenceEffects {
    std::int64_t offline_timeout_ms = 45000;
    std::int64_t network_scan_interval_seconds = 0;
    Json tcp_settings; // with monitor_name, agent_port and scan_timeout_ms set
};
PreferenceEffects preference_effects(const Json& preferences, const Json& tcp_settings);

// True when the device map shows a list rather than cards.
bool prefers_device_list(const Json& preferences);

// The theme's style sheet, relative to the program folder: "dark" has its own, every other name
// ("system" included) takes the light one.
QString theme_style_file(const QString& theme);

// The style sheet with the denser spacing appended for "compact"; others leave it as it is.
QString style_with_density(const QString& style_sheet, const QString& density);

// The start-up style sheets, relative to the program folder, first found wins.
QStringList startup_style_candidates();

// What a backup would hold: saved labs, their PC entries (a PC in two labs counts twice) and
// policy templates.
struct BackupSummary {
    long long labs = 0;
    long long devices = 0;
    long long policies = 0;
};
BackupSummary backup_summary(const Json& saved_labs, const Json& policy_document);

} // namespace tarnwick::monitor
