#pragma once

// The policy that the policies page edits: the policy document as a file and as the store's
// active policy (legacy rule forms read on load), the per-mode rule cache, the `Updates` section,
// the configuration push built from the page or from a document, and the pushes to all PCs, one
// PC or the selection. The page itself is read into and filled from a plain `PolicyForm`.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

class DesiredState;
class MonitorStore;

inline constexpr const char* BLOCK_EXCEPT_MODE = "Block everything except...";
inline constexpr const char* ENABLE_EXCEPT_MODE = "Enable everything except...";
inline constexpr const char* LEGACY_WHITELIST_MODE = "WhiteList Mode";
inline constexpr const char* LEGACY_BLACKLIST_MODE = "BlackList Mode";
// Written on every save and read by nothing.
inline constexpr const char* APP_PASSWORD_PLACEHOLDER = "TARNWK";
inline constexpr const char* LOCAL_POLICY_SOURCE = "local policy database";

// ["close_tab", "lock_screen"]
Json default_rule_actions();
// {`enabled`, `actions`} from any stored rule value, legacy bare flags included.
Json normalize_rule_value(const Json& value);
// Keyword to normalised rule value; anything but an object gives an empty set.
Json normalize_rule_set(const Json& value);
// Both modes, "Block everything except..." first, with the legacy members merged in; an empty
// object when `value` is not an object (no rules at all).
Json normalize_block_type(const Json& value);

struct PolicyAppRow {
    std::string name; // as typed
    bool blocked = true;
};

struct PolicyRuleRow {
    std::string keyword; // as typed
    Json value;          // {`enabled`, `actions`}
};

// The session page's fields that a policy carries.
struct SessionDefaults {
    std::string name = "Lab Session";
    std::int64_t duration_minutes = 60;
    bool start_monitors = true;
    bool tarnwick_enabled = true;
};

// The update fields of the policies page.
struct UpdateFormValues {
    std::string version_url;
    std::string app_url;
    std::int64_t interval = 3600;
    bool enabled = true; // scheduled checks
    bool auto_install = false;
    bool silent = true;
};

inline constexpr std::int64_t MIN_UPDATE_INTERVAL = 60;
inline constexpr std::int64_t MAX_UPDATE_INTERVAL = 86400;

// The `Updates` section of what the fields show.
Json update_config_from_form(const UpdateFormValues& form);
// The fields after applying an `Updates` section; throws std::invalid_argument for an interval
// that is not a whole number.
UpdateFormValues apply_update_config_to_form(const Json& updates, UpdateFormValues form);

// What the policies page (and the session fields it saves) shows.
struct PolicyForm {
    std::vector<PolicyAppRow> apps;
    std::string mode = BLOCK_EXCEPT_MODE;
    std::vector<PolicyRuleRow> rules; // of `mode`
    SessionDefaults session;
    UpdateFormValues updates;
    bool persist = false; // "Save to device DB"
};

// The configuration push (the parameters of `set_config_rules`) for an application block map and
// one mode's rule set.
Json build_config_push(const Json& app_block, const std::string& mode, const Json& rule_set, bool persist);
// The same from a policy document, legacy rule forms included; a mode the document lacks has no rules.
Json build_config_commands_from_dict(const Json& document, const std::string& mode, bool persist);
// Rule rows for a rule set, each value normalised.
std::vector<PolicyRuleRow> rule_rows_of(const Json& rule_set);

class PolicyDocument {
public:
    PolicyDocument(CommandSink& sink, Prompter& prompter, ActivityLog& log, MonitorStore& store, DesiredState& desired);

    // {"Block everything except...": rule set, "Enable everything except...": rule set}.
    const Json& rule_cache() const { return rule_cache_; }
    // The cache entry of `mode` from its rule rows (later duplicates win).
    void save_current_rules_to_cache(const std::string& mode, const std::vector<PolicyRuleRow>& rows);
    // The rows to show after switching to `mode`.
    std::vector<PolicyRuleRow> refresh_rule_list_ui(const std::string& mode) const;

    // Loads a document (`source` names it in the log) over what the page shows. On success the
    // document becomes the stored active policy and the cache takes both modes; on failure
    // "Load Error: <error>" is logged and nothing changes.
    std::optional<PolicyForm> load_config_document(const Json& document, const std::string& source,
                                                   const PolicyForm& current);
    // The same from a file; a path that names no file changes nothing and logs nothing.
    std::optional<PolicyForm> load_config_file(const QString& path, const PolicyForm& current);
    // What the page starts with: the store's active policy, else the policy file.
    std::optional<PolicyForm> load_startup_policy(const QString& policy_file, const PolicyForm& current);
    // Writes the page's document to `path` and the store; a failure is shown as "Save Error".
    bool save_config_file(const QString& path, const PolicyForm& form);
    // The page's document: only the mode on screen holds rules.
    Json get_current_config_dict(const PolicyForm& form) const;
    // An imported policy over what the page shows: applications, rules of both modes, session
    // name and duration; not stored.
    PolicyForm apply_imported_policy(const Json& document, const PolicyForm& current);

    Json build_desired_config_commands(const PolicyForm& form) const;

    // Pushes the page's policy to `target` (a PC name or "ALL"); a push to "ALL" that went out
    // becomes the desired configuration.
    void broadcast_config(const Json& target, const PolicyForm& form, bool transport_running);
    // The same to each selected PC, or to "ALL" when none is selected.
    void push_config_to_selected_or_all(const std::vector<std::string>& selected, const PolicyForm& form,
                                        bool transport_running);

private:
    CommandSink& sink_;
    Prompter& prompter_;
    ActivityLog& log_;
    MonitorStore& store_;
    DesiredState& desired_;
    Json rule_cache_;
};

} // namespace tarnwick::monitor
