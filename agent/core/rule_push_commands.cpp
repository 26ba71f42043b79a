#include "agent/core/rule_push_commands.h"

#include <QDebug>

#include <exception>

#include "agent/core/command_params.h"
#include "agent/core/log_category.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

constexpr const char* REVISION_CHANGED = "Config revision changed; request current config before pushing.";

Json object_params(const Json& params)
{
    return params.is_object() ? params : Json::object();
}

std::size_t entry_count(const Json& value)
{
    return value.is_array() ? value.size() : 0;
}

// A given name list (a list, a mapping of names to on or off, one text, or null) as the list of
// texts the database stores.
Json names_as_list(const Json& names)
{
    if (names.is_array())
        return names;
    Json out = Json::array();
    if (names.is_string()) {
        out.push_back(names);
    } else if (names.is_object()) {
        for (auto it = names.begin(); it != names.end(); ++it)
            if (as_bool(it.value()))
                out.push_back(it.key());
    }
    return out;
}

// Name lists of the browser rules; like `apps` each may also come as a mapping of names to on or
// off, or as one text.
constexpr const char* BROWSER_NAME_LISTS[] = {"whitelisted_tabs", "blacklisted_tabs", "action_blocked_tabs",
                                              "commonbrowser_tabs", "browser_list"};

enum class ListForm { names, actions };

// A list that is not one would read as an empty list and wipe the rules it stands for, and an
// item that is not text would become a rule of its JSON text: the push fails instead. Null is the
// empty list, one text a list of one; name lists may be a mapping of names to on or off.
void check_list(const Json& value, const std::string& key, ListForm form)
{
    if (value.is_null() || value.is_string())
        return;
    if (value.is_object() && form == ListForm::names)
        return;
    if (!value.is_array())
        throw CommandError(key + " must be a list of texts, not " + value.type_name());
    for (const Json& item : value)
        if (!item.is_string())
            throw CommandError(key + " must hold only texts, not " + item.type_name());
}

void check_member_list(const Json& params, const char* key, ListForm form)
{
    if (const Json* v = find_member(params, key))
        check_list(*v, key, form);
}

void check_app_rules(const Json& params)
{
    check_member_list(params, "apps", ListForm::names);
}

void check_browser_rules(const Json& params)
{
    for (const char* key : BROWSER_NAME_LISTS)
        check_member_list(params, key, ListForm::names);
    check_member_list(params, "default_actions", ListForm::actions);
    // A rule_actions that is no mapping falls back to the default actions; the entries of one are
    // action lists.
    if (const Json* rules = find_member(params, "rule_actions"); rules && rules->is_object())
        for (auto it = rules->begin(); it != rules->end(); ++it)
            check_list(it.value(), "rule_actions of " + it.key(), ListForm::actions);
}

// A section that is present must be an object (null counts as {}); anything else would read as
// an empty section and wipe the rules it stands for.
Json section_of(const Json& params, const char* key)
{
    const Json* v = find_member(params, key);
    if (v && !v->is_null() && !v->is_object())
        throw CommandError(std::string("The ") + key + " rules must be an object, not " + v->type_name());
    Json section = v && v->is_object() ? *v : Json::object();
    section["skip_revision_check"] = true;
    return section;
}

} // namespace

RulePushCommands::RulePushCommands(ControllerContext& context, AppWorkerInterface* appmonitor,
                                   BrowserWorkerInterface* browser, AgentConfigDatabase* cfgsql)
    : context_(context), appmonitor_(appmonitor), browser_(browser), cfgsql_(cfgsql)
{
}

void RulePushCommands::add_handlers(HandlerTable& table)
{
    table.emplace("set_config_rules", [this](const Json& params) { return set_config_rules(params); });
    table.emplace("set_app_rules", [this](const Json& params) { return set_app_rules(params); });
    table.emplace("set_browser_rules", [this](const Json& params) { return set_browser_rules(params); });
}

void RulePushCommands::check_config_revision(const Json& params)
{
    if (plain_flag(params, "skip_revision_check"))
        return;
    const Json* expected = find_member(params, "expected_config_revision");
    if (!expected || !protocol::truthy(*expected))
        return;
    if (protocol::as_text(*expected) != context_.config_revision())
        throw CommandError(REVISION_CHANGED);
}

Json RulePushCommands::set_config_rules(const Json& raw)
{
    const Json params = object_params(raw);
    std::lock_guard<std::mutex> guard(push_mutex_);
    check_config_revision(params);
    // Both sections are read before either is applied, so a bad one changes nothing.
    const bool has_app = find_member(params, "app") != nullptr;
    const bool has_browser = find_member(params, "browser") != nullptr;
    const Json app_section = section_of(params, "app");
    const Json browser_section = section_of(params, "browser");
    check_app_rules(app_section);
    check_browser_rules(browser_section);
    Json app = Json::object();
    Json browser = Json::object();
    if (has_app)
        app = apply_app_rules(app_section);
    if (has_browser)
        browser = apply_browser_rules(browser_section);
    return Json{{"updated", true}, {"app", app}, {"browser", browser}, {"config_revision", context_.config_revision()}};
}

Json RulePushCommands::set_app_rules(const Json& raw)
{
    const Json params = object_params(raw);
    std::lock_guard<std::mutex> guard(push_mutex_);
    check_config_revision(params);
    check_app_rules(params);
    return apply_app_rules(params);
}

Json RulePushCommands::set_browser_rules(const Json& raw)
{
    const Json params = object_params(raw);
    std::lock_guard<std::mutex> guard(push_mutex_);
    check_config_revision(params);
    check_browser_rules(params);
    return apply_browser_rules(params);
}

Json RulePushCommands::apply_app_rules(const Json& params)
{
    const Json* given = find_member(params, "apps");
    const Json apps = given ? *given : Json::array();
    if (appmonitor_)
        appmonitor_->set_block_list(apps);

    bool persisted = false;
    if (plain_flag(params, "persist") && cfgsql_) {
        try {
            persisted = cfgsql_->try_replace_app_rules(names_as_list(apps));
        } catch (const std::exception& e) {
            qCWarning(lc_agent_core, "Application rules not stored: %s", e.what());
        }
    }
    const std::size_t count = apps.is_array() || apps.is_object() ? apps.size() : (apps.is_string() ? 1 : 0);
    return Json{
        {"updated", true}, {"apps", count}, {"persisted", persisted}, {"config_revision", context_.config_revision()}};
}

Json RulePushCommands::apply_browser_rules(const Json& params)
{
    Json rules = params;
    rules.erase("expected_config_revision");
    rules.erase("skip_revision_check");
    if (browser_)
        browser_->update_config(rules);

    bool persisted = false;
    if (plain_flag(params, "persist") && cfgsql_) {
        // A list that is not given stays as stored (null); one given in another form is stored as
        // the worker reads it.
        auto given = [&rules](const char* key) {
            const Json* v = find_member(rules, key);
            return v ? names_as_list(*v) : Json(nullptr);
        };
        const Json* mode_value = find_member(rules, "mode");
        const Json mode = mode_value ? *mode_value : Json(nullptr);
        try {
            persisted = cfgsql_->try_replace_browser_rules(protocol::truthy(mode) ? mode : Json(nullptr),
                                                           given("whitelisted_tabs"), given("blacklisted_tabs"),
                                                           given("commonbrowser_tabs"), given("browser_list"));
        } catch (const std::exception& e) {
            qCWarning(lc_agent_core, "Browser rules not stored: %s", e.what());
        }
    }
    const Json* white = find_member(rules, "whitelisted_tabs");
    const Json* black = find_member(rules, "blacklisted_tabs");
    const Json* action = find_member(rules, "action_blocked_tabs");
    std::size_t count = white && entry_count(*white) > 0 ? entry_count(*white) : (black ? entry_count(*black) : 0);
    count += action ? entry_count(*action) : 0;
    return Json{
        {"updated", true}, {"rules", count}, {"persisted", persisted}, {"config_revision", context_.config_revision()}};
}

} // namespace tarnwick::agent
