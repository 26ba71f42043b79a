#pragma once

// The backup files of the settings page: the PC connections bundle, the policy rules bundle, the
// complete settings bundle and the diagnostics report, and the checks an imported file must pass
// before anything is changed. None of them ever carries the authentication token.

#include <QString>

#include <optional>
#include <string>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr const char* PC_CONNECTIONS_FORMAT = "tarnwick-pc-connections";
inline constexpr const char* POLICY_RULES_FORMAT = "tarnwick-policy-rules";
inline constexpr const char* MONITOR_SETTINGS_FORMAT = "tarnwick-monitor-settings";
inline constexpr int BUNDLE_VERSION = 1;
inline constexpr const char* JSON_FILE_FILTER = "JSON Files (*.json)";

// A copy without any `auth_token` member, at any depth.
Json without_tokens(const Json& value);

Json pc_connections_bundle(const Json& labs, long long default_pc_port, long long scan_timeout_ms,
                           const QString& exported_at);
Json policy_rules_bundle(const Json& policies, const QString& exported_at);
Json settings_bundle(const Json& monitor_preferences, const Json& tcp_settings, const Json& labs, const Json& policies,
                     const QString& exported_at);
Json diagnostics_report(const QString& generated_at, const QString& version, bool tcp_running, long long saved_labs,
                        long long known_devices, const Json& tcp_settings);

// UTF-8 JSON with two-space indentation, as every bundle and report is written.
std::string bundle_file_text(const Json& document);

// An object whose `format` is `format` and whose `version` (absent: 0) is 1.
bool is_bundle_of(const Json& document, const char* format);

enum class ImportProblem { none, unsupported, invalid };

struct ConnectionsImport {
    ImportProblem problem = ImportProblem::none;
    Json labs = Json::object();
    // Set when the bundle carries a non-zero value, kept within the settings page's bounds.
    std::optional<long long> default_port;
    std::optional<long long> scan_timeout_ms;
};
// Every check runs before anything is changed; labs must be an object of lab objects.
ConnectionsImport check_pc_connections_import(const Json& document);

// The preferences with the bundle's connectivity values laid over them.
Json preferences_with_connectivity(Json preferences, const ConnectionsImport& import);

// Merge: imported labs replace saved labs of the same name, others stay; replace: only the imported.
Json merged_labs(const Json& saved, const Json& imported, bool merge);

struct RulesImport {
    ImportProblem problem = ImportProblem::none;
    Json policies = Json::object();
};
RulesImport check_policy_rules_import(const Json& document);

struct SettingsImport {
    ImportProblem problem = ImportProblem::none;
    Json monitor = Json::object();
    Json connectivity = Json::object(); // host, port, discovery_port when given
    Json labs = Json::object();
    Json policies; // null when absent
};
SettingsImport check_settings_import(const Json& document);

// The answer to "merge or replace?" of an import.
enum class MergeChoice { merge, replace, cancel };

// File choices and the three-way question of the imports; the window answers with dialogs,
// tests from a script.
class BundlePrompter {
public:
    virtual ~BundlePrompter() = default;
    // A file to read; nullopt when cancelled.
    virtual std::optional<std::string> open_file(const std::string& title) = 0;
    // Where to write, starting from the suggested name; nullopt when cancelled.
    virtual std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name) = 0;
    virtual MergeChoice merge_or_replace(const std::string& title, const std::string& text) = 0;
};

} // namespace tarnwick::monitor
