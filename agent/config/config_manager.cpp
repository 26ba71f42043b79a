#include "agent/config/config_manager.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include "agent/config/tcp_settings.h"
#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

namespace {

QVariant to_variant(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QVariant::fromValue<qulonglong>(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::null:
        return QVariant();
    default:
        return QString::fromStdString(protocol::to_wire_text(value));
    }
}

Json from_variant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    default:
        break;
    }
    if (!v.isValid() || v.isNull())
        return nullptr;
    return v.toString().toStdString();
}

} // namespace

ConfigManager::ConfigManager(const Provisioning& p)
    : settings_(std::make_unique<QSettings>(QStringLiteral("Morv Tech"), QStringLiteral("Tarnwick")))
{
    defaults_ = Json::object();
    defaults_["app/name"] = "Tarnwick";
    defaults_["app/version"] = "4.0.1";
    defaults_["app/author"] = p.author;
    defaults_["app/website"] = p.website;
    defaults_["app/support_email"] = p.support_email;
    defaults_["app/upd_interval"] = 3600;
    defaults_["app/version_url"] = p.version_url;
    defaults_["app/app_url"] = p.app_url;
    defaults_["app/auto_update"] = true;
    defaults_["app/auto_update_notify"] = true;
    defaults_["app/auto_update_install"] = false;
    defaults_["app/auto_update_silent"] = true;
    defaults_["app/theme"] = "default";
    defaults_["security/admin_password"] = p.admin_password_hash;
    for (auto it = defaults_.begin(); it != defaults_.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!settings_->contains(key))
            settings_->setValue(key, to_variant(it.value()));
    }
    settings_->sync();
}

ConfigManager::~ConfigManager() = default;

Json ConfigManager::get(const std::string& key, const Json& fallback) const
{
    const QString k = QString::fromStdString(key);
    if (settings_->contains(k))
        return from_variant(settings_->value(k));
    const Json* d = protocol::find_member(defaults_, key);
    return d ? *d : fallback;
}

std::int64_t ConfigManager::get_int(const std::string& key, std::int64_t fallback) const
{
    return valid_integer(get(key, fallback), fallback);
}

std::string ConfigManager::get_str(const std::string& key, const std::string& fallback) const
{
    const Json v = get(key, fallback);
    return v.is_null() ? fallback : protocol::as_text(v);
}

bool ConfigManager::get_bool(const std::string& key, bool fallback) const
{
    const Json v = get(key, fallback);
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_null())
        return fallback;
    const QString text = QString::fromStdString(protocol::as_text(v)).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

void ConfigManager::set(const std::string& key, const Json& value)
{
    settings_->setValue(QString::fromStdString(key), to_variant(value));
    settings_->sync();
}

Json ConfigManager::to_dict() const
{
    Json out = Json::object();
    for (auto it = defaults_.begin(); it != defaults_.end(); ++it)
        out[it.key()] = get(it.key());
    return out;
}

std::string ConfigManager::to_json() const
{
    return protocol::to_indented_text(to_dict(), 4);
}

void ConfigManager::load_json(const std::string& text)
{
    const Json doc = protocol::parse_json_text(text);
    if (!doc.is_object())
        throw protocol::InvalidMessageError("invalid JSON message: settings must be an object");
    for (const char* key :
         {"name", "version", "author", "website", "support_email", "upd_interval", "version_url", "app_url", "theme"})
        if (const Json* v = protocol::find_member(doc, key))
            set(std::string("app/") + key, *v);
    if (const Json* v = protocol::find_member(doc, "admin_password"))
        set("security/admin_password", *v);
}

} // namespace tarnwick::agent
