#include "server/app/desired_state.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <set>

#include "protocol/json_access.h"
#include "server/app/state_rules.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const char* const DETAIL_PENDING = "Command sent, waiting for agent acknowledgement";
const char* const DETAIL_APPLIED = "Agent acknowledged config command";
const char* const DETAIL_FAILED = "Config command failed";

std::string lower_trimmed(const Json& value)
{
    return text_of(value).trimmed().toLower().toStdString();
}

// The entries of a list, the truthy keys of an object, or the one value of anything else.
std::vector<Json> entries_of(const Json& value)
{
    std::vector<Json> out;
    if (value.is_array()) {
        for (const auto& item : value)
            out.push_back(item);
    } else if (value.is_object()) {
        for (const auto& [key, flag] : value.items())
            if (truthy(flag))
                out.emplace_back(key);
    } else if (!value.is_null()) {
        out.push_back(value);
    }
    return out;
}

Json member_or_null(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v ? *v : Json();
}

// Tarnwick on, a monitor on, or a session running.
bool agent_is_active_or_in_session(const Json& state)
{
    return truthy(state, "tarnwick") || truthy(app_monitor_value(state)) || truthy(browser_monitor_value(state)) ||
           session_active(state);
}

bool has_snapshot(const Json& state)
{
    const Json* current = protocol::find_member(state, "current_config");
    return current && current->is_object();
}

std::string persist_suffix(const Json& push)
{
    return truthy(push, "persist") ? " and saved to device DB" : " for this session only";
}

Json push_status(const char* status, std::int64_t version, const std::string& detail)
{
    return Json{{"status", status}, {"version", version}, {"detail", detail}};
}

} // namespace

bool is_all_target(const Json& target)
{
    if (!target.is_string())
        return false;
    const auto& text = target.get_ref<const std::string&>();
    return text == "ALL" || text == "all" || text == "*";
}

std::vector<std::string> normalized_app_names(const Json& value)
{
    std::set<std::string> names;
    for (const auto& entry : entries_of(value)) {
        std::string name = lower_trimmed(entry);
        if (name.empty())
            continue;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0)
            name += ".exe";
        names.insert(std::move(name));
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> normalized_string_list(const Json& value)
{
    std::vector<std::string> out;
    for (const auto& entry : entries_of(value)) {
        std::string text = lower_trimmed(entry);
        if (!text.empty())
            out.push_back(std::move(text));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::vector<std::string>> normalized_rule_actions(const Json& value)
{
    std::map<std::string, std::vector<std::string>> out;
    if (!value.is_object())
        return out;
    for (const auto& [keyword, actions] : value.items()) {
        std::string key = QString::fromStdString(keyword).trimmed().toLower().toStdString();
        if (!key.empty())
            out[key] = normalized_string_list(actions);
    }
    return out;
}

std::vector<std::string> config_mismatches(const Json& current_config, const Json& desired_config)
{
    std::vector<std::string> out;
    const Json runtime = protocol::object_or_empty(current_config, "runtime");
    const Json current_app = protocol::object_or_empty(runtime, "app");
    const Json desired_app = protocol::object_or_empty(desired_config, "app");
    const auto current_apps = normalized_app_names(member_or_null(current_app, "apps"));
    const auto desired_apps = normalized_app_names(member_or_null(desired_app, "apps"));
    if (current_apps != desired_apps)
        out.push_back("Apps " + std::to_string(current_apps.size()) + "/" + std::to_string(desired_apps.size()));

    const Json current_browser = protocol::object_or_empty(runtime, "browser");
    const Json desired_browser = protocol::object_or_empty(desired_config, "browser");
    if (text_of(current_browser, "mode") != text_of(desired_browser, "mode"))
        out.emplace_back("Browser mode");
    for (const char* key : {"whitelisted_tabs", "blacklisted_tabs", "action_blocked_tabs", "default_actions"}) {
        // A push carries only its own mode's tab list and the agent keeps the keys a push leaves
        // out, so a list the desired config does not carry says nothing about it.
        if (!protocol::has_member(desired_browser, key))
            continue;
        if (normalized_string_list(member_or_null(current_browser, key)) !=
            normalized_string_list(member_or_null(desired_browser, key)))
            out.push_back(std::string("Browser ") + key);
    }
    if (normalized_rule_actions(member_or_null(current_browser, "rule_actions")) !=
        normalized_rule_actions(member_or_null(desired_browser, "rule_actions")))
        out.emplace_back("Browser rule_actions");
    return out;
}

DesiredState::DesiredState(CommandSink& sink, ActivityLog& log, const Clock& clock, DeviceRecordMap& devices)
    : sink_(sink), log_(log), clock_(clock), devices_(devices)
{
}

DesiredState::~DesiredState()
{
    drop_desired_blockscreen();
}

std::vector<std::string> DesiredState::online_names() const
{
    std::vector<std::string> out;
    for (const auto& [name, record] : devices_)
        if (truthy(record, "online"))
            out.push_back(name);
    return out;
}

const Json* DesiredState::state_of(const std::string& name) const
{
    auto it = devices_.find(name);
    if (it == devices_.end())
        return nullptr;
    const Json* state = protocol::find_member(it->second, "state");
    return state && state->is_object() ? state : nullptr;
}

std::string DesiredState::config_revision_for_target(const Json& target) const
{
    if (!target.is_string() || is_all_target(target))
        return {};
    const Json* state = state_of(target.get<std::string>());
    if (!state)
        return {};
    const Json* revision = protocol::find_member(*state, "config_revision");
    return revision && revision->is_string() ? revision->get<std::string>() : std::string();
}

bool DesiredState::push_config_commands(const Json& target, const Json& push)
{
    Json params = Json::object();
    // A missing section is left out rather than sent as null, which the agent would read as empty.
    for (const char* key : {"persist", "app", "browser"})
        if (const Json* v = protocol::find_member(push, key))
            params[key] = *v;
    const std::string revision = config_revision_for_target(target);
    if (!revision.empty())
        params["expected_config_revision"] = revision;
    const bool sent = sink_.send_command(target, "set_config_rules", params, true, "Pushing config");
    if (sent) {
        mark_config_push_pending(target);
        // A PC given rules of its own on purpose (its own push, a session's policy) keeps them.
        if (target.is_string() && !is_all_target(target)) {
            if (push == desired_config_)
                own_rules_.erase(target.get<std::string>());
            else
                own_rules_.insert(target.get<std::string>());
        }
    }
    return sent;
}

void DesiredState::mark_config_push_pending(const Json& target)
{
    std::vector<std::string> names;
    if (is_all_target(target))
        names = online_names();
    else if (target.is_string())
        names.push_back(target.get<std::string>());
    else if (target.is_array())
        for (const auto& item : target)
            if (item.is_string())
                names.push_back(item.get<std::string>());
    const Json record = push_status("pending", desired_config_version_, DETAIL_PENDING);
    for (const auto& name : names) {
        device_config_push_status_[name] = record;
        auto it = devices_.find(name);
        if (it == devices_.end())
            continue;
        if (!it->second.is_object())
            it->second = Json::object();
        Json& state = it->second["state"];
        if (!state.is_object())
            state = Json::object();
        state["config_status"] = record;
    }
    if (map_refresh_)
        map_refresh_();
}

void DesiredState::remember_desired_config(const Json& push)
{
    desired_config_ = push;
    ++desired_config_version_;
    for (const auto& name : online_names())
        device_desired_versions_[name] = desired_config_version_;
    refusals_.clear();
    drift_repairs_.clear();
    own_rules_.clear();
    log_.append_log("Desired config updated (" + std::string(truthy(push, "persist") ? "persistent" : "session") +
                    "); new devices will auto-sync.");
}

bool DesiredState::refusing(const std::string& name) const
{
    if (desired_config_.is_null())
        return false;
    auto it = refusals_.find(name);
    return it != refusals_.end() && it->second.version == desired_config_version_ && it->second.count > MAX_REOFFERS;
}

void DesiredState::sync_desired_config_to_device(const std::string& name)
{
    if (desired_config_.is_null() || !auto_sync_)
        return;
    auto known = device_desired_versions_.find(name);
    bool repair = false;
    if (known != device_desired_versions_.end() && known->second == desired_config_version_) {
        if (!drifted(name))
            return;
        // Another monitor or the PC itself changed the rules: push them back, but a PC that keeps
        // drifting (two consoles with different policies) is not pushed in a loop.
        auto it = drift_repairs_.find(name);
        if (it != drift_repairs_.end() && it->second.version == desired_config_version_ &&
            (it->second.count >= MAX_REOFFERS || clock_.steady_seconds() < it->second.retry_at))
            return;
        repair = true;
    }
    auto refused = refusals_.find(name);
    if (refused != refusals_.end() && refused->second.version == desired_config_version_) {
        if (refused->second.count > MAX_REOFFERS || clock_.steady_seconds() < refused->second.retry_at)
            return;
    }
    if (should_probe_agent_config_before_sync(name)) {
        request_agent_config_snapshot(name);
        return;
    }
    if (push_config_commands(name, desired_config_)) {
        device_desired_versions_[name] = desired_config_version_;
        if (repair) {
            Refusals& r = drift_repairs_[name];
            if (r.version != desired_config_version_)
                r = Refusals{desired_config_version_, 0, 0.0, {}};
            r.retry_at = clock_.steady_seconds() + FIRST_REOFFER_PAUSE_SECONDS * std::ldexp(1.0, r.count);
            ++r.count;
        }
        log_.append_log("Desired config synced to " + name + persist_suffix(desired_config_));
    }
}

bool DesiredState::drifted(const std::string& name) const
{
    if (desired_config_.is_null())
        return false;
    const Json* state = state_of(name);
    if (!state || !has_snapshot(*state) || own_rules_.count(name) || session_active(*state))
        return false;
    auto pushed = device_config_push_status_.find(name);
    if (pushed != device_config_push_status_.end() && text_of(pushed->second, "status") == QLatin1String("pending"))
        return false;
    return !config_mismatches(*protocol::find_member(*state, "current_config"), desired_config_).empty();
}

bool DesiredState::should_probe_agent_config_before_sync(const std::string& name) const
{
    const Json* state = state_of(name);
    static const Json empty = Json::object();
    const Json& s = state ? *state : empty;
    if (!agent_is_active_or_in_session(s))
        return false;
    if (has_snapshot(s) && truthy(s, "config_revision"))
        return false;
    auto probed = device_config_probe_versions_.find(name);
    return probed == device_config_probe_versions_.end() || probed->second != desired_config_version_;
}

bool DesiredState::request_agent_config_snapshot(const std::string& name)
{
    if (!sink_.send_command(Json(name), "get_config", Json::object(), false, {}))
        return false;
    device_config_probe_versions_[name] = desired_config_version_;
    log_.append_log("CONFIG SNAPSHOT REQUESTED [" + name + "] before auto-sync");
    return true;
}

void DesiredState::request_applied_rule_snapshots(Prompter& prompter, bool transport_running)
{
    if (!transport_running) {
        prompter.information("TCP Server Offline", "Start the TCP server before requesting rule snapshots.");
        return;
    }
    if (online_names().empty()) {
        prompter.information("No Online Agents", "No online agents are available to report applied rules.");
        return;
    }
    if (sink_.send_command(Json("ALL"), "get_config", Json::object(), true, "Checking applied rules"))
        log_.append_log("CONFIG SNAPSHOT REQUESTED [ALL] for applied rules");
}

Json DesiredState::config_push_outcome(const std::string& name, bool ok, const std::string& message)
{
    Json update = Json::object();
    if (!ok) {
        device_desired_versions_.erase(name);
        device_config_probe_versions_.erase(name);
        const std::string detail = message.empty() ? std::string(DETAIL_FAILED) : message;
        const Json record = push_status("failed", desired_config_version_, detail);
        device_config_push_status_[name] = record;
        // Each refusal of the same desired version doubles the pause before it is offered again.
        Refusals& r = refusals_[name];
        if (r.version != desired_config_version_)
            r = Refusals{desired_config_version_, 0, 0.0, {}};
        ++r.count;
        r.retry_at = clock_.steady_seconds() + FIRST_REOFFER_PAUSE_SECONDS * std::ldexp(1.0, r.count - 1);
        r.message = detail;
        update["current_config"] = nullptr;
        update["config_revision"] = "";
        update["config_status"] = record;
        return update;
    }
    refusals_.erase(name);
    const Json record = push_status("applied", desired_config_version_, DETAIL_APPLIED);
    device_config_push_status_[name] = record;
    update["current_config"] = nullptr;
    update["config_status"] = record;
    request_agent_config_snapshot(name);
    return update;
}

void DesiredState::device_connected(const std::string& name)
{
    refusals_.erase(name);
    drift_repairs_.erase(name);
}

Json DesiredState::resolve_device_config_status(const std::string& name, const Json& state) const
{
    const bool snapshot = has_snapshot(state);
    if (!snapshot && refusing(name)) {
        const auto& r = refusals_.at(name);
        return Json{{"status", "different"}, {"detail", "Agent keeps refusing the desired config: " + r.message}};
    }
    auto pushed = device_config_push_status_.find(name);
    if (pushed != device_config_push_status_.end() && !snapshot) {
        const std::string status = text_of(pushed->second, "status").toStdString();
        if (status == "pending" || status == "failed" || status == "applied")
            return pushed->second;
    }
    if (desired_config_.is_null())
        return Json{{"status", "none"}, {"detail", "No desired config saved"}};
    if (!snapshot) {
        if (truthy(state, "config_revision"))
            return Json{{"status", "revision_only"},
                        {"detail", "Revision known; request config snapshot to verify rules"}};
        return Json{{"status", "unknown"}, {"detail", "No config snapshot from agent"}};
    }
    const auto mismatches = config_mismatches(*protocol::find_member(state, "current_config"), desired_config_);
    if (!mismatches.empty()) {
        std::string detail;
        for (std::size_t i = 0; i < mismatches.size() && i < 3; ++i)
            detail += (i ? "; " : "") + mismatches[i];
        return Json{{"status", "different"}, {"detail", detail}};
    }
    return Json{{"status", "implemented"}, {"detail", "Agent matches desired config"}};
}

void DesiredState::drop_desired_blockscreen()
{
    // Overwrite the unlock password before the copy is released.
    if (desired_blockscreen_.is_object()) {
        auto it = desired_blockscreen_.find("password");
        if (it != desired_blockscreen_.end() && it->is_string()) {
            auto& text = it->get_ref<std::string&>();
            std::fill(text.begin(), text.end(), '\0');
        }
    }
    desired_blockscreen_ = nullptr;
}

void DesiredState::remember_desired_blockscreen(const Json& params)
{
    drop_desired_blockscreen();
    desired_blockscreen_ = params.is_object() ? params : Json::object();
    desired_blockscreen_["lock_source"] = "manual";
    ++desired_blockscreen_version_;
    for (const auto& name : online_names())
        device_blockscreen_versions_[name] = desired_blockscreen_version_;
    log_.append_log("Desired block screen updated; new devices will auto-lock.");
}

void DesiredState::clear_desired_blockscreen()
{
    if (desired_blockscreen_.is_null())
        return;
    drop_desired_blockscreen();
    ++desired_blockscreen_version_;
    device_blockscreen_versions_.clear();
    log_.append_log("Desired block screen cleared.");
}

Json DesiredState::desired_blockscreen_view() const
{
    if (desired_blockscreen_.is_null())
        return nullptr;
    Json view = desired_blockscreen_;
    view.erase("password");
    return view;
}

void DesiredState::sync_desired_blockscreen_to_device(const std::string& name)
{
    if (desired_blockscreen_.is_null() || !auto_sync_)
        return;
    auto known = device_blockscreen_versions_.find(name);
    if (known != device_blockscreen_versions_.end() && known->second == desired_blockscreen_version_)
        return;
    if (sink_.send_command(Json(name), "lock_screen", desired_blockscreen_, false, {})) {
        device_blockscreen_versions_[name] = desired_blockscreen_version_;
        log_.append_log("Desired block screen synced to " + name);
    }
}

} // namespace tarnwick::monitor
