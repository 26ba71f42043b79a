#include "server/app/export_bundles.h"

#include <algorithm>

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {
namespace {

const Json* member(const Json& document, const char* key)
{
    return protocol::find_member(document, key);
}

std::optional<long long> nonzero_within(const Json& obj, const char* key, long long low, long long high)
{
    const long long value = whole_number_or(obj, key, 0);
    if (value == 0)
        return std::nullopt;
    return std::clamp(value, low, high);
}

} // namespace

Json without_tokens(const Json& value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() != "auth_token")
                copy[it.key()] = without_tokens(it.value());
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const Json& item : value)
            copy.push_back(without_tokens(item));
        return copy;
    }
    return value;
}

Json pc_connections_bundle(const Json& labs, long long default_pc_port, long long scan_timeout_ms,
                           const QString& exported_at)
{
    Json bundle = Json::object();
    bundle["format"] = PC_CONNECTIONS_FORMAT;
    bundle["version"] = BUNDLE_VERSION;
    bundle["exported_at"] = exported_at.toStdString();
    bundle["connectivity"] = {{"default_pc_port", default_pc_port}, {"scan_timeout_ms", scan_timeout_ms}};
    bundle["labs"] = without_tokens(labs.is_object() ? labs : Json::object());
    return bundle;
}

Json policy_rules_bundle(const Json& policies, const QString& exported_at)
{
    Json bundle = Json::object();
    bundle["format"] = POLICY_RULES_FORMAT;
    bundle["version"] = BUNDLE_VERSION;
    bundle["exported_at"] = exported_at.toStdString();
    bundle["policies"] = without_tokens(policies.is_object() ? policies : Json::object());
    return bundle;
}

Json settings_bundle(const Json& monitor_preferences, const Json& tcp_settings, const Json& labs, const Json& policies,
                     const QString& exported_at)
{
    auto or_default = [&tcp_settings](const char* key, Json fallback) {
        const Json* v = member(tcp_settings, key);
        return v && !v->is_null() ? *v : fallback;
    };
    Json bundle = Json::object();
    bundle["format"] = MONITOR_SETTINGS_FORMAT;
    bundle["version"] = BUNDLE_VERSION;
    bundle["exported_at"] = exported_at.toStdString();
    bundle["monitor"] = without_tokens(monitor_preferences.is_object() ? monitor_preferences : Json::object());
    bundle["connectivity"] = {{"host", or_default("host", "0.0.0.0")},
                              {"port", or_default("port", 9001)},
                              {"discovery_port", or_default("discovery_port", 9002)}};
    bundle["labs"] = without_tokens(labs.is_object() ? labs : Json::object());
    bundle["policies"] = without_tokens(policies.is_object() ? policies : Json::object());
    return bundle;
}

Json diagnostics_report(const QString& generated_at, const QString& version, bool tcp_running, long long saved_labs,
                        long long known_devices, const Json& tcp_settings)
{
    Json report = Json::object();
    report["generated_at"] = generated_at.toStdString();
    report["version"] = version.toStdString();
    report["tcp_running"] = tcp_running;
    report["saved_labs"] = saved_labs;
    report["known_devices"] = known_devices;
    report["tcp"] = without_tokens(tcp_settings.is_object() ? tcp_settings : Json::object());
    return report;
}

std::string bundle_file_text(const Json& document)
{
    return protocol::to_indented_text(document, 2) + "\n";
}

bool is_bundle_of(const Json& document, const char* format)
{
    if (!document.is_object())
        return false;
    const Json* f = member(document, "format");
    if (!f || !f->is_string() || f->get<std::string>() != format)
        return false;
    return whole_number_or(document, "version", 0) == BUNDLE_VERSION;
}

ConnectionsImport check_pc_connections_import(const Json& document)
{
    ConnectionsImport result;
    if (!is_bundle_of(document, PC_CONNECTIONS_FORMAT)) {
        result.problem = ImportProblem::unsupported;
        return result;
    }
    const Json* labs = member(document, "labs");
    if (labs) {
        if (!labs->is_object()) {
            result.problem = ImportProblem::invalid;
            return result;
        }
        // A lab that is no object would break every later use of the saved labs.
        for (const auto& [name, lab] : labs->items())
            if (!lab.is_object()) {
                result.problem = ImportProblem::invalid;
                return result;
            }
        result.labs = without_tokens(*labs);
    }
    const Json* connectivity = member(document, "connectivity");
    if (connectivity && connectivity->is_object()) {
        result.default_port = nonzero_within(*connectivity, "default_pc_port", 1, 65535);
        result.scan_timeout_ms = nonzero_within(*connectivity, "scan_timeout_ms", 100, 10000);
    }
    return result;
}

Json preferences_with_connectivity(Json preferences, const ConnectionsImport& import)
{
    if (!preferences.is_object())
        preferences = Json::object();
    if (import.default_port)
        preferences["default_port"] = *import.default_port;
    if (import.scan_timeout_ms)
        preferences["scan_timeout_ms"] = *import.scan_timeout_ms;
    return preferences;
}

Json merged_labs(const Json& saved, const Json& imported, bool merge)
{
    Json result = merge && saved.is_object() ? saved : Json::object();
    if (imported.is_object())
        for (auto it = imported.begin(); it != imported.end(); ++it)
            result[it.key()] = it.value();
    return result;
}

RulesImport check_policy_rules_import(const Json& document)
{
    RulesImport result;
    if (!is_bundle_of(document, POLICY_RULES_FORMAT)) {
        result.problem = ImportProblem::unsupported;
        return result;
    }
    const Json* policies = member(document, "policies");
    if (!policies || !policies->is_object()) {
        result.problem = ImportProblem::invalid;
        return result;
    }
    result.policies = *policies;
    return result;
}

SettingsImport check_settings_import(const Json& document)
{
    SettingsImport result;
    if (!is_bundle_of(document, MONITOR_SETTINGS_FORMAT)) {
        result.problem = ImportProblem::unsupported;
        return result;
    }
    const Json* labs = member(document, "labs");
    if (labs &&
        (!labs->is_object() || std::any_of(labs->begin(), labs->end(), [](const Json& l) { return !l.is_object(); }))) {
        result.problem = ImportProblem::invalid;
        return result;
    }
    if (labs)
        result.labs = without_tokens(*labs);
    const Json* monitor = member(document, "monitor");
    if (monitor && monitor->is_object())
        result.monitor = *monitor;
    const Json* connectivity = member(document, "connectivity");
    if (connectivity && connectivity->is_object())
        for (const char* key : {"host", "port", "discovery_port"})
            if (const Json* v = member(*connectivity, key))
                result.connectivity[key] = *v;
    const Json* policies = member(document, "policies");
    if (policies && policies->is_object())
        result.policies = *policies;
    return result;
}

} // namespace tarnwick::monitor
