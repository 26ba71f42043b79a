#include "server/app/monitor_preferences.h"

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

Json default_monitor_preferences(const Json& tcp_settings)
{
    QString name = text_of(tcp_settings, "monitor_name").trimmed();
    if (name.isEmpty())
        name = QString::fromLatin1(FALLBACK_MONITOR_NAME);
    std::int64_t port = whole_number_or(tcp_settings, "port", 0);
    if (port == 0)
        port = 9001;
    Json prefs = Json::object();
    prefs["monitor_name"] = name.toStdString();
    prefs["default_port"] = port;
    prefs["scan_timeout_ms"] = 800;
    prefs["offline_timeout_seconds"] = 45;
    prefs["confirm_disruptive"] = true;
    prefs["theme"] = "light";
    prefs["density"] = "comfortable";
    prefs["device_view"] = "cards";
    prefs["network_scan_interval_seconds"] = 0;
    return prefs;
}

Json overlay_monitor_preferences(const Json& defaults, const std::optional<std::string>& stored_text)
{
    Json result = defaults.is_object() ? defaults : Json::object();
    if (!stored_text || stored_text->empty())
        return result;
    Json stored;
    try {
        stored = protocol::parse_json_text(*stored_text);
    } catch (const std::exception&) {
        return result;
    }
    if (!stored.is_object())
        return result;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        result[it.key()] = it.value();
    return result;
}

std::string preferences_store_text(const Json& preferences)
{
    return protocol::to_spaced_text(preferences, true);
}

PreferenceEffects preference_effects(const Json& preferences, const Json& tcp_settings)
{
    const Json prefs = preferences.is_object() ? preferences : Json::object();
    PreferenceEffects effects;
    std::int64_t offline = whole_number_or(prefs, "offline_timeout_seconds", 0);
    if (offline == 0)
        offline = 45;
    effects.offline_timeout_ms = offline * 1000;
    effects.network_scan_interval_seconds = whole_number_or(prefs, "network_scan_interval_seconds", 0);

    effects.tcp_settings = tcp_settings.is_object() ? tcp_settings : Json::object();
    QString name = text_of(prefs, "monitor_name").trimmed();
    if (name.isEmpty())
        name = text_of(effects.tcp_settings, "monitor_name").trimmed();
    if (name.isEmpty())
        name = QString::fromLatin1(FALLBACK_MONITOR_NAME);
    effects.tcp_settings["monitor_name"] = name.toStdString();
    std::int64_t port = whole_number_or(prefs, "default_port", 0);
    effects.tcp_settings["agent_port"] = port == 0 ? 9001 : port;
    std::int64_t timeout = whole_number_or(prefs, "scan_timeout_ms", 0);
    effects.tcp_settings["scan_timeout_ms"] = timeout == 0 ? 800 : timeout;
    return effects;
}

bool prefers_device_list(const Json& preferences)
{
    return text_of(preferences, "device_view") == QLatin1String("list");
}

QString theme_style_file(const QString& theme)
{
    QString name = theme.trimmed().toLower();
    if (name.isEmpty())
        name = QStringLiteral("light");
    return name == QLatin1String("dark") ? QStringLiteral("styles/styles.qss")
                                         : QStringLiteral("styles/light_styles.qss");
}

QString style_with_density(const QString& style_sheet, const QString& density)
{
    if (density.trimmed().toLower() != QLatin1String("compact"))
        return style_sheet;
    return style_sheet + QLatin1Char('\n') + QString::fromLatin1(COMPACT_DENSITY_RULE);
}

QStringList startup_style_candidates()
{
    return {QStringLiteral("ui/light_styles.qss"), QStringLiteral("styles/light_styles.qss"),
            QStringLiteral("styles/styles.qss")};
}

BackupSummary backup_summary(const Json& saved_labs, const Json& policy_document)
{
    BackupSummary summary;
    if (saved_labs.is_object()) {
        summary.labs = static_cast<long long>(saved_labs.size());
        for (const auto& [name, lab] : saved_labs.items()) {
            const Json* ids = protocol::find_member(lab, "device_ids");
            if (ids && ids->is_array())
                summary.devices += static_cast<long long>(ids->size());
        }
    }
    summary.policies = policy_document.is_object() && !policy_document.empty() ? 1 : 0;
    return summary;
}

} // namespace tarnwick::monitor
