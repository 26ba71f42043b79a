#pragma once

// What every PC should run: the configuration push and the lock last sent to all PCs, with their
// version counters; the per-PC push outcome; the automatic sync of PCs that connect or drift,
// with a configuration probe before an active PC is pushed; and the config status record of each
// device. Memory only: a restart starts with no desired configuration and no desired lock.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

// "ALL", "all" or "*": every PC.
bool is_all_target(const Json& target);

// Application names as the agent blocks them: text, trimmed, lower case, ".exe" appended, blanks
// dropped; sorted and distinct.
std::vector<std::string> normalized_app_names(const Json& value);
// An object gives its keys with truthy values, a text gives itself; entries trimmed, lower case,
// blanks dropped; sorted, duplicates kept.
std::vector<std::string> normalized_string_list(const Json& value);
// Keyword (trimmed, lower case, non-blank) to the normalised list of its actions; anything but an
// object gives an empty map.
std::map<std::string, std::vector<std::string>> normalized_rule_actions(const Json& value);

// The differences between a configuration snapshot (its `runtime`) and a configuration push, in
// the order they are tested.
std::vector<std::string> config_mismatches(const Json& current_config, const Json& desired_config);

class DesiredState {
public:
    // How often a PC that refuses the desired configuration is offered the same version again.
    static constexpr int MAX_REOFFERS = 3;
    // Pause before the first re-offer; it doubles with every further refusal.
    static constexpr double FIRST_REOFFER_PAUSE_SECONDS = 15.0;

    // `devices` is the console's device table; pending marks write `config_status` into it.
    DesiredState(CommandSink& sink, ActivityLog& log, const Clock& clock, DeviceRecordMap& devices);
    ~DesiredState();
    DesiredState(const DesiredState&) = delete;
    DesiredState& operator=(const DesiredState&) = delete;

    // "Auto-sync new devices".
    void set_auto_sync(bool on) { auto_sync_ = on; }
    bool auto_sync() const { return auto_sync_; }
    // Called whenever the device map should be redrawn.
    void set_map_refresh_hook(std::function<void()> hook) { map_refresh_ = std::move(hook); }

    // Sends `set_config_rules` (tracked, "Pushing config"), with `expected_config_revision` for one
    // PC whose revision is known; marks the target pending when sent.
    bool push_config_commands(const Json& target, const Json& push);
    void mark_config_push_pending(const Json& target);
    std::string config_revision_for_target(const Json& target) const;

    // A push to all PCs was sent: it becomes the desired configuration.
    void remember_desired_config(const Json& push);
    void sync_desired_config_to_device(const std::string& name);
    bool should_probe_agent_config_before_sync(const std::string& name) const;
    // `get_config` to the PC (untracked); true when sent.
    bool request_agent_config_snapshot(const std::string& name);
    // The applied rules page's refresh request.
    void request_applied_rule_snapshots(Prompter& prompter, bool transport_running);

    // The `command_applied` outcome of a `set_config_rules` sent to `name`: updates the push
    // status and returns the keys to merge into the PC's state. `message` is the agent's message,
    // empty when it gave none.
    Json config_push_outcome(const std::string& name, bool ok, const std::string& message);
    // A PC (re)connected: a PC that kept refusing is offered the desired configuration again.
    void device_connected(const std::string& name);

    void remember_desired_blockscreen(const Json& params);
    void clear_desired_blockscreen();
    void sync_desired_blockscreen_to_device(const std::string& name);

    // The config status record of the PC for `state` (its state after the merge).
    Json resolve_device_config_status(const std::string& name, const Json& state) const;

    const Json& desired_config() const { return desired_config_; }
    std::int64_t desired_config_version() const { return desired_config_version_; }
    const std::map<std::string, std::int64_t>& device_desired_versions() const { return device_desired_versions_; }
    const std::map<std::string, std::int64_t>& device_config_probe_versions() const
    {
        return device_config_probe_versions_;
    }
    const std::map<std::string, Json>& device_config_push_status() const { return device_config_push_status_; }
    bool has_desired_blockscreen() const { return !desired_blockscreen_.is_null(); }
    // The desired lock for display: its parameters without the password.
    Json desired_blockscreen_view() const;
    std::int64_t desired_blockscreen_version() const { return desired_blockscreen_version_; }
    const std::map<std::string, std::int64_t>& device_blockscreen_versions() const
    {
        return device_blockscreen_versions_;
    }
    // True once the PC has refused the current desired version more often than it is re-offered.
    bool refusing(const std::string& name) const;
    // True when the PC's snapshot differs from the desired configuration it was sent, no push to
    // it is waiting for an answer, it runs no session and this console gave it no rules of its
    // own: its rules were changed since.
    bool drifted(const std::string& name) const;

private:
    struct Refusals {
        std::int64_t version = 0;
        int count = 0;
        double retry_at = 0.0; // steady seconds
        std::string message;
    };

    std::vector<std::string> online_names() const;
    const Json* state_of(const std::string& name) const;
    void drop_desired_blockscreen();

    CommandSink& sink_;
    ActivityLog& log_;
    const Clock& clock_;
    DeviceRecordMap& devices_;
    std::function<void()> map_refresh_;
    bool auto_sync_ = true;

    Json desired_config_;
    std::int64_t desired_config_version_ = 0;
    std::map<std::string, std::int64_t> device_desired_versions_;
    std::map<std::string, std::int64_t> device_config_probe_versions_;
    std::map<std::string, Json> device_config_push_status_;
    std::map<std::string, Refusals> refusals_;
    // Pushes that brought drifted PCs back, per PC; bounded like the re-offers after refusals.
    std::map<std::string, Refusals> drift_repairs_;
    // PCs last pushed rules other than the desired ones, which are therefore not drift.
    std::set<std::string> own_rules_;

    Json desired_blockscreen_;
    std::int64_t desired_blockscreen_version_ = 0;
    std::map<std::string, std::int64_t> device_blockscreen_versions_;
};

} // namespace tarnwick::monitor
