#include "server/app/applied_rules.h"

#include <algorithm>
#include <map>
#include <string>

#include "protocol/json_text.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const Json* member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json& object_or_empty(const Json* value)
{
    static const Json empty = Json::object();
    return value && value->is_object() ? *value : empty;
}

QString config_status(const Json& record)
{
    const Json& state = object_or_empty(member(record, "state"));
    const Json* status = member(state, "config_status");
    if (!status || !status->is_object())
        return QStringLiteral("unknown");
    const QString text = text_of(*status, "status");
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString on_off(const Json* value)
{
    return value && truthy(*value) ? QStringLiteral("On") : QStringLiteral("Off");
}

QStringList sorted_distinct(QStringList items)
{
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

} // namespace

QStringList applied_rules_scope(const Json& devices)
{
    if (!devices.is_object())
        return {};
    std::vector<std::string> online;
    for (const auto& [name, record] : devices.items())
        if (truthy(record, "online"))
            online.push_back(name);
    std::sort(online.begin(), online.end()); // UTF-8 byte order is code point order
    std::vector<std::string> active;
    for (const std::string& name : online) {
        const Json& state = object_or_empty(member(devices.at(name), "state"));
        if (exactly_true(state, "agent_active"))
            active.push_back(name);
    }
    QStringList out;
    for (const std::string& name : active.empty() ? online : active)
        out << QString::fromStdString(name);
    return out;
}

std::string canonical_runtime_text(const Json& runtime)
{
    return protocol::to_json_text(runtime, {protocol::TextStyle::Wire, 2, true});
}

QStringList normalised_values(const Json& value)
{
    QStringList out;
    if (value.is_object()) {
        for (const auto& [key, v] : value.items())
            if (truthy(v))
                out << QString::fromStdString(key);
    } else if (value.is_array()) {
        for (const Json& item : value) {
            const QString text = text_of(item);
            if (!text.isEmpty())
                out << text;
        }
    } else if (truthy(value)) {
        out << text_of(value);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QString list_text(const QStringList& items)
{
    QStringList kept;
    for (const QString& item : items)
        if (!item.isEmpty())
            kept << item;
    return kept.isEmpty() ? QStringLiteral("-") : kept.join(QStringLiteral(", "));
}

QString map_text(const Json& value)
{
    if (!value.is_object() || value.empty())
        return QStringLiteral("-");
    std::vector<std::string> keys;
    for (const auto& [key, v] : value.items())
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    QStringList entries;
    for (const std::string& key : keys) {
        const Json& v = value.at(key);
        QString shown;
        if (v.is_array()) {
            QStringList items;
            for (const Json& item : v)
                items << text_of(item);
            shown = items.join(QStringLiteral(", "));
        } else {
            shown = text_of(v);
        }
        entries << QString::fromStdString(key) + QStringLiteral(": ") + shown;
    }
    return entries.join(QStringLiteral("; "));
}

AppliedRulesView applied_rules_view(const Json& devices)
{
    AppliedRulesView view;
    view.scope = applied_rules_scope(devices);

    struct Known {
        QString name;
        std::string canonical;
        const Json* runtime;
    };
    std::vector<Known> known;
    for (const QString& name : view.scope) {
        const Json& record = devices.at(name.toStdString());
        const QString status = config_status(record);
        if (status == QLatin1String("implemented"))
            view.implemented << name;
        else if (status == QLatin1String("different") || status == QLatin1String("failed"))
            view.different << name;
        else if (status == QLatin1String("unknown") || status == QLatin1String("revision_only") ||
                 status == QLatin1String("pending") || status == QLatin1String("applied") ||
                 status == QLatin1String("none"))
            view.unknown << name;

        const Json& state = object_or_empty(member(record, "state"));
        const Json* current = member(state, "current_config");
        if (current && current->is_object()) {
            static const Json empty = Json::object();
            const Json* runtime = member(*current, "runtime");
            if (!runtime)
                runtime = &empty;
            if (runtime->is_object())
                known.push_back({name, canonical_runtime_text(*runtime), runtime});
            else
                view.unknown << name;
        } else {
            view.unknown << name;
        }
    }
    view.known_snapshots = static_cast<int>(known.size());

    if (!known.empty()) {
        std::map<std::string, int> counts;
        for (const Known& k : known)
            ++counts[k.canonical];
        // The first form in scope order with the highest count wins a tie.
        const Known* best = nullptr;
        int best_count = 0;
        for (const Known& k : known) {
            const int c = counts[k.canonical];
            if (c > best_count) {
                best = &k;
                best_count = c;
            }
        }
        for (const Known& k : known)
            if (k.canonical == best->canonical)
                view.majority_devices << k.name;
        view.majority_runtime = *best->runtime;
        view.majority_count = best_count;
    }

    view.unknown = sorted_distinct(view.unknown);

    view.summary = QStringLiteral("%1 active/online agents | %2 snapshots | %3 unknown")
                       .arg(view.scope.size())
                       .arg(view.known_snapshots)
                       .arg(view.unknown.size());
    view.majority_text =
        view.known_snapshots > 0
            ? QStringLiteral("Majority: %1/%2 snapshots").arg(view.majority_count).arg(view.known_snapshots)
            : QStringLiteral("Majority: -");
    view.implemented_text = QStringLiteral("Implemented: %1").arg(view.implemented.size());
    view.different_text = QStringLiteral("Different: %1").arg(view.different.size());
    view.unknown_text = QStringLiteral("Unknown: %1").arg(view.unknown.size());

    const Json& runtime = view.majority_runtime;
    if (runtime.empty()) {
        view.rule_rows.emplace_back(QStringLiteral("Snapshot"), QStringLiteral("No applied rule snapshot available"));
    } else {
        const Json& app = object_or_empty(member(runtime, "app"));
        const Json& browser = object_or_empty(member(runtime, "browser"));
        auto values = [](const Json& obj, const char* key) {
            const Json* v = member(obj, key);
            return list_text(v ? normalised_values(*v) : QStringList());
        };
        const QString mode = text_of(browser, "mode");
        const Json* rule_actions = member(browser, "rule_actions");
        view.rule_rows = {
            {QStringLiteral("Tarnwick"), on_off(member(runtime, "tarnwick"))},
            {QStringLiteral("App Monitor"), on_off(member(runtime, "app_monitor_enabled"))},
            {QStringLiteral("Blocked Apps"), values(app, "apps")},
            {QStringLiteral("Browser Monitor"), on_off(member(runtime, "browser_monitor_enabled"))},
            {QStringLiteral("Browser Mode"), mode.isEmpty() ? QStringLiteral("-") : mode},
            {QStringLiteral("Browsers"), values(browser, "browser_list")},
            {QStringLiteral("Whitelisted Tabs"), values(browser, "whitelisted_tabs")},
            {QStringLiteral("Blacklisted Tabs"), values(browser, "blacklisted_tabs")},
            {QStringLiteral("Default Browser Actions"), values(browser, "default_actions")},
            {QStringLiteral("Rule Actions"), rule_actions ? map_text(*rule_actions) : QStringLiteral("-")},
        };
    }

    view.status_rows = {
        {QStringLiteral("Majority rules"), static_cast<int>(view.majority_devices.size()),
         list_text(view.majority_devices)},
        {QStringLiteral("Implemented"), static_cast<int>(view.implemented.size()), list_text(view.implemented)},
        {QStringLiteral("Different"), static_cast<int>(view.different.size()), list_text(view.different)},
        {QStringLiteral("Unknown"), static_cast<int>(view.unknown.size()), list_text(view.unknown)},
    };

    QStringList lines;
    auto block = [&lines](const QString& heading, const QStringList& names) {
        if (names.isEmpty())
            return;
        lines << heading << list_text(names) << QString();
    };
    block(QStringLiteral("Majority devices:"), view.majority_devices);
    block(QStringLiteral("Different rules:"), view.different);
    block(QStringLiteral("Unknown rules:"), view.unknown);
    if (!runtime.empty())
        lines << QStringLiteral("Raw majority runtime snapshot:")
              << QString::fromStdString(protocol::to_indented_text(runtime, 2, true));
    else
        lines << QStringLiteral("No rule snapshots have been received yet.");
    view.detail = lines.join(QLatin1Char('\n'));
    return view;
}

} // namespace tarnwick::monitor
