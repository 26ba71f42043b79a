#include "server/app/session_presets.h"

#include <algorithm>

#include "protocol/json_text.h"
#include "server/config/monitor_store.h"

namespace tarnwick::monitor {

Json load_presets(const MonitorStore& store)
{
    const QVariant stored = store.value(QString::fromLatin1(SESSION_PRESETS_KEY), QStringLiteral("{}"));
    if (stored.typeId() != QMetaType::QString)
        return Json::object();
    const QByteArray text = stored.toString().toUtf8();
    try {
        Json presets = protocol::parse_json_text(std::string_view(text.constData(), text.size()));
        return presets.is_object() ? presets : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

void save_presets(MonitorStore& store, const Json& presets)
{
    store.setValue(QString::fromLatin1(SESSION_PRESETS_KEY),
                   QString::fromStdString(protocol::to_indented_text(presets.is_object() ? presets : Json::object())));
}

Json make_preset(const QString& name, const QString& lab, const Json& options)
{
    Json stored_options = options.is_object() ? options : Json::object();
    if (auto it = stored_options.find("lockscreen"); it != stored_options.end() && it->is_object())
        (*it)["password"] = "";
    Json preset = Json::object();
    preset["version"] = 1;
    preset["name"] = name.toStdString();
    preset["lab"] = lab.toStdString();
    preset["options"] = std::move(stored_options);
    return preset;
}

QStringList preset_names(const Json& presets)
{
    QStringList names;
    if (presets.is_object())
        for (const auto& item : presets.items())
            names << QString::fromStdString(item.key());
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QString proposed_preset_name(const QString& current_preset, const QString& session_name)
{
    if (!current_preset.trimmed().isEmpty())
        return current_preset.trimmed();
    if (!session_name.trimmed().isEmpty())
        return session_name.trimmed();
    return QStringLiteral("Lab Session");
}

} // namespace tarnwick::monitor
