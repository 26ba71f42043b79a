#include "server/app/policy_document.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/app/desired_state.h"
#include "server/app/value_rules.h"
#include "server/config/config_handler.h"
#include "server/config/monitor_store.h"

namespace tarnwick::monitor {

namespace {

const char* const BLOCK_SITE = "block_site";

std::string target_text(const Json& target)
{
    if (target.is_string())
        return target.get<std::string>();
    if (target.is_array()) {
        std::string out;
        for (const auto& item : target)
            out += (out.empty() ? "" : ", ") + text_of(item).toStdString();
        return out;
    }
    return text_of(target).toStdString();
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

std::string persist_suffix(bool persist)
{
    return persist ? " and saved to device DB" : " for this session only";
}

bool is_mode(const std::string& mode)
{
    return mode == BLOCK_EXCEPT_MODE || mode == ENABLE_EXCEPT_MODE;
}

Json empty_cache()
{
    Json cache = Json::object();
    cache[BLOCK_EXCEPT_MODE] = Json::object();
    cache[ENABLE_EXCEPT_MODE] = Json::object();
    return cache;
}

std::vector<PolicyAppRow> app_rows_of(const Json& app_block)
{
    std::vector<PolicyAppRow> rows;
    if (app_block.is_object())
        for (const auto& [name, blocked] : app_block.items())
            rows.push_back({name, truthy(blocked)});
    return rows;
}

// The session name field of a loaded or imported policy, and its duration; a duration that is
// there but no whole number throws.
std::string session_name_of(const Json& session)
{
    const QString name = text_of(session, "name");
    return name.isEmpty() ? std::string("Lab Session") : name.toStdString();
}

std::int64_t session_duration_of(const Json& session, bool strict)
{
    const Json* value = protocol::find_member(session, "duration_minutes");
    if (!value || value->is_null())
        return 60;
    if (auto minutes = whole_number(*value))
        return *minutes;
    if (strict)
        throw std::invalid_argument("duration_minutes is not a number: " + text_of(*value).toStdString());
    return 60;
}

} // namespace

Json default_rule_actions()
{
    return Json::array({"close_tab", "lock_screen"});
}

Json normalize_rule_value(const Json& value)
{
    if (!value.is_object())
        return Json{{"enabled", value.is_null() || truthy(value)}, {"actions", default_rule_actions()}};
    const Json* enabled = protocol::find_member(value, "enabled");
    Json actions = Json::array();
    const Json* given = protocol::find_member(value, "actions");
    if (given && given->is_string()) {
        actions.push_back(*given);
    } else if (given && given->is_array()) {
        actions = *given;
    }
    Json cleaned = Json::array();
    for (const auto& action : actions) {
        const QString text = text_of(action).trimmed();
        if (!text.isEmpty())
            cleaned.push_back(text.toStdString());
    }
    if (cleaned.empty())
        cleaned = default_rule_actions();
    return Json{{"enabled", enabled ? truthy(*enabled) : true}, {"actions", std::move(cleaned)}};
}

Json normalize_rule_set(const Json& value)
{
    Json rules = Json::object();
    if (value.is_object())
        for (const auto& [keyword, rule] : value.items())
            rules[keyword] = normalize_rule_value(rule);
    return rules;
}

Json normalize_block_type(const Json& value)
{
    if (!value.is_object())
        return Json::object();
    Json modes = Json::object();
    modes[BLOCK_EXCEPT_MODE] = normalize_rule_set(protocol::object_or_empty(value, BLOCK_EXCEPT_MODE));
    modes[ENABLE_EXCEPT_MODE] = normalize_rule_set(protocol::object_or_empty(value, ENABLE_EXCEPT_MODE));
    // Older policy files named the modes by their lists; their keywords win over current ones.
    for (const auto& [legacy, mode] :
         {std::pair{LEGACY_WHITELIST_MODE, BLOCK_EXCEPT_MODE}, std::pair{LEGACY_BLACKLIST_MODE, ENABLE_EXCEPT_MODE}}) {
        const Json legacy_rules = normalize_rule_set(protocol::object_or_empty(value, legacy));
        for (const auto& [keyword, rule] : legacy_rules.items())
            modes[mode][keyword] = rule;
    }
    return modes;
}

Json update_config_from_form(const UpdateFormValues& form)
{
    return Json{{"version_url", QString::fromStdString(form.version_url).trimmed().toStdString()},
                {"app_url", QString::fromStdString(form.app_url).trimmed().toStdString()},
                {"check_interval", form.interval},
                {"upd_interval", form.interval},
                {"auto_update", form.enabled},
                {"auto_update_install", form.auto_install},
                {"auto_update_silent", form.silent},
                {"silent", form.silent}};
}

UpdateFormValues apply_update_config_to_form(const Json& updates, UpdateFormValues form)
{
    for (auto [key, field] : {std::pair{"version_url", &form.version_url}, std::pair{"app_url", &form.app_url}}) {
        const QString text = text_of(updates, key).trimmed();
        if (!text.isEmpty())
            *field = text.toStdString();
    }
    const Json* interval = nullptr;
    for (const char* key : {"check_interval", "upd_interval"}) {
        const Json* v = protocol::find_member(updates, key);
        if (v && truthy(*v)) {
            interval = v;
            break;
        }
    }
    if (interval) {
        auto seconds = whole_number(*interval);
        if (!seconds)
            throw std::invalid_argument("check_interval is not a number: " + text_of(*interval).toStdString());
        form.interval = std::clamp(*seconds, MIN_UPDATE_INTERVAL, MAX_UPDATE_INTERVAL);
    } else {
        form.interval = std::clamp(form.interval, MIN_UPDATE_INTERVAL, MAX_UPDATE_INTERVAL);
    }
    if (const Json* v = protocol::find_member(updates, "auto_update"))
        form.enabled = truthy(*v);
    if (const Json* v = protocol::find_member(updates, "auto_update_install"))
        form.auto_install = truthy(*v);
    if (const Json* v = protocol::find_member(updates, "auto_update_silent"))
        form.silent = truthy(*v);
    else if (const Json* v = protocol::find_member(updates, "silent"))
        form.silent = truthy(*v);
    return form;
}

Json build_config_push(const Json& app_block, const std::string& mode, const Json& rule_set, bool persist)
{
    Json apps = Json::array();
    if (app_block.is_object())
        for (const auto& [name, blocked] : app_block.items())
            if (truthy(blocked))
                apps.push_back(name);

    const bool block_mode = mode == BLOCK_EXCEPT_MODE;
    Json listed = Json::array();
    Json explicit_blocks = Json::array();
    Json rule_actions = Json::object();
    Json union_actions = Json::array();
    if (rule_set.is_object()) {
        for (const auto& [keyword, raw] : rule_set.items()) {
            const Json rule = normalize_rule_value(raw);
            if (!truthy(rule, "enabled"))
                continue;
            const Json& actions = rule["actions"];
            const bool blocks = std::find(actions.begin(), actions.end(), Json(BLOCK_SITE)) != actions.end();
            if (block_mode && blocks)
                explicit_blocks.push_back(keyword);
            else
                listed.push_back(keyword);
            rule_actions[keyword] = actions;
            for (const auto& action : actions)
                if (action != BLOCK_SITE &&
                    std::find(union_actions.begin(), union_actions.end(), action) == union_actions.end())
                    union_actions.push_back(action);
        }
    }
    Json default_actions = block_mode && !union_actions.empty() ? union_actions : default_rule_actions();

    Json browser = Json::object();
    browser["mode"] = mode;
    browser[block_mode ? "whitelisted_tabs" : "blacklisted_tabs"] = std::move(listed);
    browser["action_blocked_tabs"] = std::move(explicit_blocks);
    browser["rule_actions"] = std::move(rule_actions);
    browser["default_actions"] = std::move(default_actions);
    browser["persist"] = persist;

    Json push = Json::object();
    push["persist"] = persist;
    push["app"] = Json{{"apps", std::move(apps)}, {"persist", persist}};
    push["browser"] = std::move(browser);
    return push;
}

Json build_config_commands_from_dict(const Json& document, const std::string& mode, bool persist)
{
    const Json modes = normalize_block_type(
        protocol::find_member(document, "BlockType") ? *protocol::find_member(document, "BlockType") : Json());
    return build_config_push(protocol::object_or_empty(document, "AppBlock"), mode,
                             protocol::object_or_empty(modes, mode), persist);
}

std::vector<PolicyRuleRow> rule_rows_of(const Json& rule_set)
{
    std::vector<PolicyRuleRow> rows;
    if (rule_set.is_object())
        for (const auto& [keyword, rule] : rule_set.items())
            rows.push_back({keyword, normalize_rule_value(rule)});
    return rows;
}

PolicyDocument::PolicyDocument(CommandSink& sink, Prompter& prompter, ActivityLog& log, MonitorStore& store,
                               DesiredState& desired)
    : sink_(sink), prompter_(prompter), log_(log), store_(store), desired_(desired), rule_cache_(empty_cache())
{
}

void PolicyDocument::save_current_rules_to_cache(const std::string& mode, const std::vector<PolicyRuleRow>& rows)
{
    Json rules = Json::object();
    for (const auto& row : rows)
        rules[row.keyword] = row.value;
    rule_cache_[mode] = std::move(rules);
}

std::vector<PolicyRuleRow> PolicyDocument::refresh_rule_list_ui(const std::string& mode) const
{
    return rule_rows_of(protocol::object_or_empty(rule_cache_, mode));
}

std::optional<PolicyForm> PolicyDocument::load_config_document(const Json& document, const std::string& source,
                                                               const PolicyForm& current)
{
    try {
        if (!document.is_object())
            throw std::invalid_argument("the policy is not a JSON object");
        PolicyForm next = current;
        const Json* app_block = protocol::find_member(document, "AppBlock");
        if (app_block && !app_block->is_object())
            throw std::invalid_argument("AppBlock is not an object");
        next.apps = app_block ? app_rows_of(*app_block) : std::vector<PolicyAppRow>{};

        const Json* block_type = protocol::find_member(document, "BlockType");
        const Json modes = normalize_block_type(block_type ? *block_type : Json());
        if (!modes.empty() && is_mode(modes.begin().key()))
            next.mode = modes.begin().key();

        const Json* session = protocol::find_member(document, "Session");
        if (session && session->is_object()) {
            next.session.name = session_name_of(*session);
            next.session.duration_minutes = session_duration_of(*session, true);
            const Json* monitors = protocol::find_member(*session, "start_monitors");
            next.session.start_monitors = monitors ? truthy(*monitors) : true;
            const Json* tarnwick = protocol::find_member(*session, "tarnwick_enabled");
            next.session.tarnwick_enabled = tarnwick ? truthy(*tarnwick) : true;
        }
        const Json* updates = protocol::find_member(document, "Updates");
        if (updates && updates->is_object())
            next.updates = apply_update_config_to_form(*updates, next.updates);

        store_.save_policy(document);

        Json cache = empty_cache();
        for (const char* mode : {BLOCK_EXCEPT_MODE, ENABLE_EXCEPT_MODE})
            cache[mode] = protocol::object_or_empty(modes, mode);
        rule_cache_ = std::move(cache);
        next.rules = refresh_rule_list_ui(next.mode);
        log_.append_log("Rules loaded: " + source);
        return next;
    } catch (const std::exception& e) {
        log_.append_log(std::string("Load Error: ") + e.what());
        return std::nullopt;
    }
}

std::optional<PolicyForm> PolicyDocument::load_config_file(const QString& path, const PolicyForm& current)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    Json document;
    try {
        document = ConfigHandler::load_json(path);
    } catch (const std::exception& e) {
        log_.append_log(std::string("Load Error: ") + e.what());
        return std::nullopt;
    }
    return load_config_document(document, info.fileName().toStdString(), current);
}

std::optional<PolicyForm> PolicyDocument::load_startup_policy(const QString& policy_file, const PolicyForm& current)
{
    Json stored;
    try {
        stored = store_.load_policy();
    } catch (const std::exception& e) {
        log_.append_log(std::string("Load Error: ") + e.what());
    }
    if (stored.is_object())
        return load_config_document(stored, LOCAL_POLICY_SOURCE, current);
    return load_config_file(policy_file, current);
}

Json PolicyDocument::get_current_config_dict(const PolicyForm& form) const
{
    Json app_block = Json::object();
    for (const auto& row : form.apps)
        app_block[row.name] = row.blocked;

    Json on_screen = Json::object();
    for (const auto& row : form.rules)
        on_screen[row.keyword] = row.value;
    Json block_type = Json::object();
    for (const char* mode : {BLOCK_EXCEPT_MODE, ENABLE_EXCEPT_MODE})
        block_type[mode] = form.mode == mode ? on_screen : Json::object();

    const QString name = QString::fromStdString(form.session.name).trimmed();
    Json session = Json::object();
    session["name"] = name.isEmpty() ? std::string("Session") : name.toStdString();
    session["duration_minutes"] = form.session.duration_minutes;
    session["start_monitors"] = form.session.start_monitors;
    session["tarnwick_enabled"] = form.session.tarnwick_enabled;
    session["storage"] =
        Json{{"attendance_dir", store_.value(QStringLiteral("sessions/attendance_save_dir")).toString().toStdString()},
             {"submission_dir", store_.value(QStringLiteral("sessions/submission_save_dir")).toString().toStdString()}};

    Json document = Json::object();
    document["AppBlock"] = std::move(app_block);
    document["AppPassword"] = Json{{"Password", APP_PASSWORD_PLACEHOLDER}};
    document["BlockType"] = std::move(block_type);
    document["Session"] = std::move(session);
    document["Updates"] = update_config_from_form(form.updates);
    return document;
}

bool PolicyDocument::save_config_file(const QString& path, const PolicyForm& form)
{
    try {
        const Json document = get_current_config_dict(form);
        const std::string text = protocol::to_indented_text(document, 4);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        file.write(text.data(), static_cast<qint64>(text.size()));
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        store_.save_policy(document);
        log_.append_log("Configuration exported to: " + path.toStdString());
        return true;
    } catch (const std::exception& e) {
        prompter_.critical("Save Error", std::string("Could not save file: ") + e.what());
        return false;
    }
}

PolicyForm PolicyDocument::apply_imported_policy(const Json& document, const PolicyForm& current)
{
    PolicyForm next = current;
    next.apps = app_rows_of(protocol::object_or_empty(document, "AppBlock"));
    const Json* block_type = protocol::find_member(document, "BlockType");
    const Json modes = normalize_block_type(block_type ? *block_type : Json());
    if (!modes.empty()) {
        if (is_mode(modes.begin().key()))
            next.mode = modes.begin().key();
        Json cache = empty_cache();
        for (const char* mode : {BLOCK_EXCEPT_MODE, ENABLE_EXCEPT_MODE})
            cache[mode] = protocol::object_or_empty(modes, mode);
        rule_cache_ = std::move(cache);
        next.rules = refresh_rule_list_ui(next.mode);
    }
    const Json* session = protocol::find_member(document, "Session");
    if (session && session->is_object()) {
        next.session.name = session_name_of(*session);
        next.session.duration_minutes = session_duration_of(*session, false);
    }
    return next;
}

Json PolicyDocument::build_desired_config_commands(const PolicyForm& form) const
{
    return build_config_commands_from_dict(get_current_config_dict(form), form.mode, form.persist);
}

void PolicyDocument::broadcast_config(const Json& target, const PolicyForm& form, bool transport_running)
{
    try {
        if (!transport_running) {
            prompter_.warning("Offline", "Start the TCP server first.");
            return;
        }
        const Json push = build_desired_config_commands(form);
        const bool sent = desired_.push_config_commands(target, push);
        sink_.send_command(target, "get_status", Json::object(), false, {});
        if (sent && is_all_target(target))
            desired_.remember_desired_config(push);
        if (sent)
            log_.append_log("Config pushed to " + target_text(target) + persist_suffix(form.persist));
        else
            log_.append_log("Config push failed for " + target_text(target));
    } catch (const std::exception& e) {
        prompter_.critical("Error", std::string("Broadcast failed: ") + e.what());
    }
}

void PolicyDocument::push_config_to_selected_or_all(const std::vector<std::string>& selected, const PolicyForm& form,
                                                    bool transport_running)
{
    try {
        if (!transport_running) {
            prompter_.warning("Offline", "Start the TCP server first.");
            return;
        }
        const std::vector<std::string> targets = selected.empty() ? std::vector<std::string>{"ALL"} : selected;
        const Json push = build_desired_config_commands(form);
        std::vector<std::string> accepted;
        std::vector<std::string> not_sent;
        for (const auto& target : targets)
            (desired_.push_config_commands(Json(target), push) ? accepted : not_sent).push_back(target);
        if (accepted.empty()) {
            log_.append_log("Config push failed for " + joined(targets));
            return;
        }
        for (const auto& target : accepted)
            sink_.send_command(Json(target), "get_status", Json::object(), false, {});
        if (accepted == std::vector<std::string>{"ALL"})
            desired_.remember_desired_config(push);
        log_.append_log("Config pushed to " + joined(accepted) + persist_suffix(form.persist));
        if (!not_sent.empty())
            log_.append_log("Config push failed for " + joined(not_sent));
    } catch (const std::exception& e) {
        prompter_.critical("Error", std::string("Push config failed: ") + e.what());
    }
}

} // namespace tarnwick::monitor
