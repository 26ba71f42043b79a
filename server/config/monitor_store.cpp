#include "server/config/monitor_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <stdexcept>

#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/config/folders.h"
#include "server/config/log_category.h"
#include "server/config/tcp_settings.h"

namespace tarnwick::monitor {
namespace {

constexpr int BUSY_TIMEOUT_MS = 10000;

const char* const SCHEMA_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value BLOB,
    value_type TEXT NOT NULL DEFAULT 'text',
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS secrets (
    key TEXT PRIMARY KEY,
    protected_value BLOB NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS tcp_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS labs (
    name TEXT PRIMARY KEY,
    definition_json TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS devices (
    device_id TEXT PRIMARY KEY,
    lab_name TEXT,
    definition_json TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS policies (
    name TEXT PRIMARY KEY,
    definition_json TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS sessions (
    session_id TEXT PRIMARY KEY,
    definition_json TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
)sql";

// One connection per call, closed when it goes out of scope whatever happens.
struct Connection {
    explicit Connection(const QString& path)
        : db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_TIMEOUT_MS)
    {
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("PRAGMA foreign_keys=ON");
    }
    SQLite::Database db;
};

// Writers take the write lock up front so that two stores never deadlock upgrading a read lock.
struct WriteTransaction {
    explicit WriteTransaction(Connection& c) : tx(c.db, SQLite::TransactionBehavior::IMMEDIATE) {}
    void commit() { tx.commit(); }
    SQLite::Transaction tx;
};

std::string to_std(const QString& s)
{
    return s.toStdString();
}

bool holds_json(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<Json>();
}

// The text form of a stored value: strings as they are, numbers in decimal, containers as JSON.
std::string json_text_form(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_object() || v.is_array())
        return protocol::to_spaced_text(v);
    return protocol::as_text(v);
}

std::optional<Json> variant_container_to_json(const QVariant& v)
{
    const int id = v.metaType().id();
    if (id != QMetaType::QVariantMap && id != QMetaType::QVariantList && id != QMetaType::QVariantHash &&
        id != QMetaType::QStringList && id != QMetaType::QJsonObject && id != QMetaType::QJsonArray &&
        id != QMetaType::QJsonDocument)
        return std::nullopt;
    const QByteArray text = QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact);
    try {
        return protocol::parse_json_text(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string variant_text_form(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (holds_json(v))
        return json_text_form(v.value<Json>());
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? "true" : "false";
    if (auto j = variant_container_to_json(v))
        return json_text_form(*j);
    return to_std(v.toString());
}

// What a virtual key is given: an object as it is, anything else read as JSON text; whatever is
// not an object empties the table.
Json variant_to_object(const QVariant& v)
{
    Json parsed;
    if (holds_json(v)) {
        parsed = v.value<Json>();
    } else if (auto j = variant_container_to_json(v)) {
        parsed = std::move(*j);
    } else {
        std::string text =
            v.metaType().id() == QMetaType::QByteArray ? v.toByteArray().toStdString() : variant_text_form(v);
        if (text.empty())
            text = "{}";
        try {
            parsed = protocol::parse_json_text(text);
        } catch (const std::exception&) {
            return Json::object();
        }
    }
    return parsed.is_object() ? parsed : Json::object();
}

Json read_definitions(const QString& path, const char* sql)
{
    Connection c(path);
    SQLite::Statement query(c.db, sql);
    Json out = Json::object();
    while (query.executeStep())
        out[query.getColumn(0).getString()] = protocol::parse_json_text(query.getColumn(1).getString());
    return out;
}

void upsert_setting(SQLite::Database& db, const std::string& key, const QVariant& value)
{
    SQLite::Statement upsert(db, "INSERT INTO settings (key, value, value_type, updated_at) "
                                 "VALUES (?, ?, ?, CURRENT_TIMESTAMP) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                 "value_type = excluded.value_type, updated_at = CURRENT_TIMESTAMP");
    upsert.bind(1, key);
    if (value.metaType().id() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        upsert.bind(2, bytes.constData(), static_cast<int>(bytes.size()));
        upsert.bind(3, "bytes");
    } else {
        upsert.bind(2, variant_text_form(value));
        upsert.bind(3, "text");
    }
    upsert.exec();
}

// Legacy values that settings loads could never convert (a port such as "abc") are left
// behind with a log line, so an old file can never keep the console from starting.
Json convertible_legacy_values(const Json& found, const char* origin)
{
    Json out = Json::object();
    for (const auto& [key, v] : found.items()) {
        if (key == "port" || key == "discovery_port") {
            try {
                port_value(v, key.c_str());
            } catch (const SettingsError& e) {
                qCWarning(lc_monitor_config, "Legacy setting %s from %s skipped: %s", key.c_str(), origin, e.what());
                continue;
            }
        }
        out[key] = v;
    }
    return out;
}

} // namespace

MonitorStore::MonitorStore(const std::optional<QString>& path, bool migrate, CredentialProtector protector,
                           const std::optional<QString>& legacy_tcp_settings_file)
    : path_(path && !path->isEmpty() ? *path : default_path()), protector_(std::move(protector))
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create folder " + to_std(folder));
    create_schema();
    if (migrate)
        import_legacy(legacy_tcp_settings_file ? *legacy_tcp_settings_file
                                               : program_dir() + QStringLiteral("/config/tcp_settings.json"));
}

QString MonitorStore::default_path()
{
    return monitor_data_dir() + QLatin1Char('/') + QString::fromUtf8(MONITOR_DB_NAME);
}

void MonitorStore::create_schema()
{
    Connection c(path_);
    WriteTransaction tx(c);
    c.db.exec(SCHEMA_SCRIPT);
    SQLite::Statement mark(c.db, "INSERT OR IGNORE INTO schema_migrations (version, applied_at) "
                                 "VALUES (?, CURRENT_TIMESTAMP)");
    mark.bind(1, STORE_SCHEMA_VERSION);
    mark.exec();
    tx.commit();
}

QVariant MonitorStore::value(const QString& key, const QVariant& default_value) const
{
    if (key == QLatin1String(LABS_KEY))
        return QString::fromStdString(protocol::to_spaced_text(load_labs(), true));
    if (key == QLatin1String(ACTIVE_SESSIONS_KEY))
        return QString::fromStdString(protocol::to_spaced_text(load_sessions(), true));
    Connection c(path_);
    SQLite::Statement query(c.db, "SELECT value, value_type FROM settings WHERE key = ?");
    query.bind(1, to_std(key));
    if (!query.executeStep())
        return default_value;
    const SQLite::Column stored = query.getColumn("value");
    const std::string type = query.getColumn("value_type").getString();
    if (type == "bytes") {
        const auto* data = static_cast<const char*>(stored.getBlob());
        return QByteArray(data ? data : "", stored.getBytes());
    }
    if (stored.isNull())
        return QString();
    return QString::fromStdString(stored.getString());
}

void MonitorStore::setValue(const QString& key, const QVariant& value)
{
    if (key == QLatin1String(LABS_KEY)) {
        save_labs(variant_to_object(value));
        return;
    }
    if (key == QLatin1String(ACTIVE_SESSIONS_KEY)) {
        save_sessions(variant_to_object(value));
        return;
    }
    Connection c(path_);
    WriteTransaction tx(c);
    upsert_setting(c.db, to_std(key), value);
    tx.commit();
}

void MonitorStore::remove(const QString& key)
{
    Connection c(path_);
    WriteTransaction tx(c);
    SQLite::Statement del(c.db, "DELETE FROM settings WHERE key = ?");
    del.bind(1, to_std(key));
    del.exec();
    tx.commit();
}

bool MonitorStore::has_setting_row(const QString& key) const
{
    Connection c(path_);
    SQLite::Statement query(c.db, "SELECT 1 FROM settings WHERE key = ?");
    query.bind(1, to_std(key));
    return query.executeStep();
}

Json MonitorStore::load_tcp_config(const Json& defaults) const
{
    Json out = defaults.is_object() ? defaults : Json::object();
    std::optional<QByteArray> secret;
    {
        Connection c(path_);
        SQLite::Statement rows(c.db, "SELECT key, value FROM tcp_config ORDER BY rowid");
        while (rows.executeStep())
            out[rows.getColumn("key").getString()] = rows.getColumn("value").getString();
        SQLite::Statement token(c.db, "SELECT protected_value FROM secrets WHERE key = ?");
        token.bind(1, TOKEN_SECRET_KEY);
        if (token.executeStep()) {
            const SQLite::Column blob = token.getColumn("protected_value");
            const auto* data = static_cast<const char*>(blob.getBlob());
            secret = QByteArray(data ? data : "", blob.getBytes());
        }
    }
    // The secret store is asked only once the connection is closed.
    if (secret)
        out["auth_token"] = protector_.unprotect(*secret).toStdString();
    return out;
}

void MonitorStore::save_tcp_config(const Json& settings)
{
    if (!settings.is_object())
        return;
    QByteArray protected_token;
    if (const Json* token = protocol::find_member(settings, "auth_token"))
        protected_token = protector_.protect(QString::fromStdString(json_text_form(*token)));

    Connection c(path_);
    WriteTransaction tx(c);
    if (!protected_token.isEmpty()) {
        SQLite::Statement upsert(c.db, "INSERT INTO secrets (key, protected_value, updated_at) "
                                       "VALUES (?, ?, CURRENT_TIMESTAMP) "
                                       "ON CONFLICT(key) DO UPDATE SET protected_value = excluded.protected_value, "
                                       "updated_at = CURRENT_TIMESTAMP");
        upsert.bind(1, TOKEN_SECRET_KEY);
        upsert.bind(2, protected_token.constData(), static_cast<int>(protected_token.size()));
        upsert.exec();
    }
    SQLite::Statement upsert(c.db, "INSERT INTO tcp_config (key, value, updated_at) "
                                   "VALUES (?, ?, CURRENT_TIMESTAMP) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                   "updated_at = CURRENT_TIMESTAMP");
    for (const auto& [key, value] : settings.items()) {
        if (key == "auth_token")
            continue;
        upsert.bind(1, key);
        upsert.bind(2, json_text_form(value));
        upsert.exec();
        upsert.reset();
    }
    tx.commit();
}

Json MonitorStore::load_labs() const
{
    return read_definitions(path_, "SELECT name, definition_json FROM labs ORDER BY rowid");
}

void MonitorStore::save_labs(const Json& labs)
{
    const Json all = labs.is_object() ? labs : Json::object();
    Connection c(path_);
    WriteTransaction tx(c);
    c.db.exec("DELETE FROM labs");
    c.db.exec("DELETE FROM devices");
    SQLite::Statement lab(c.db,
                          "INSERT INTO labs (name, definition_json, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP)");
    SQLite::Statement device(c.db, "INSERT OR REPLACE INTO devices (device_id, lab_name, definition_json, updated_at) "
                                   "VALUES (?, ?, ?, CURRENT_TIMESTAMP)");
    for (const auto& [name, definition] : all.items()) {
        lab.bind(1, name);
        lab.bind(2, protocol::to_spaced_text(definition));
        lab.exec();
        lab.reset();
        const Json* devices = protocol::find_member(definition, "devices");
        if (!devices || !devices->is_object())
            continue;
        for (const auto& [device_id, entry] : devices->items()) {
            device.bind(1, device_id);
            device.bind(2, name);
            device.bind(3, protocol::to_spaced_text(entry));
            device.exec();
            device.reset();
        }
    }
    tx.commit();
}

Json MonitorStore::load_sessions() const
{
    return read_definitions(path_, "SELECT session_id, definition_json FROM sessions ORDER BY rowid");
}

void MonitorStore::save_sessions(const Json& sessions)
{
    const Json all = sessions.is_object() ? sessions : Json::object();
    Connection c(path_);
    WriteTransaction tx(c);
    c.db.exec("DELETE FROM sessions");
    SQLite::Statement row(c.db, "INSERT INTO sessions (session_id, definition_json, updated_at) "
                                "VALUES (?, ?, CURRENT_TIMESTAMP)");
    for (const auto& [key, definition] : all.items()) {
        row.bind(1, key);
        row.bind(2, protocol::to_spaced_text(definition));
        row.exec();
        row.reset();
    }
    tx.commit();
}

Json MonitorStore::load_policy(const std::string& name) const
{
    std::string text;
    {
        Connection c(path_);
        SQLite::Statement query(c.db, "SELECT definition_json FROM policies WHERE name = ?");
        query.bind(1, name);
        if (!query.executeStep())
            return nullptr;
        text = query.getColumn(0).getString();
    }
    try {
        Json doc = protocol::parse_json_text(text);
        return doc.is_object() ? doc : Json(nullptr);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void MonitorStore::save_policy(const Json& document, const std::string& name)
{
    if (!document.is_object())
        throw std::invalid_argument("Policy definition must be a dictionary");
    Connection c(path_);
    WriteTransaction tx(c);
    SQLite::Statement upsert(c.db, "INSERT INTO policies (name, definition_json, updated_at) "
                                   "VALUES (?, ?, CURRENT_TIMESTAMP) "
                                   "ON CONFLICT(name) DO UPDATE SET definition_json = excluded.definition_json, "
                                   "updated_at = CURRENT_TIMESTAMP");
    upsert.bind(1, name);
    upsert.bind(2, protocol::to_spaced_text(document));
    upsert.exec();
    tx.commit();
}

void MonitorStore::import_legacy(const QString& legacy_file)
{
    if (value(QString::fromUtf8(LEGACY_COMPLETE_KEY)).toString() == QLatin1String("1"))
        return;

    {
        QSettings older(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Morv"),
                        QStringLiteral("Quillgate"));
        older.setFallbacksEnabled(false);
        for (const QString& key : older.allKeys()) {
            const QVariant legacy = older.value(key);
            if (key == QLatin1String(LABS_KEY) || key == QLatin1String(ACTIVE_SESSIONS_KEY)) {
                const QString current = value(key).toString();
                if (current.isEmpty() || current == QLatin1String("{}"))
                    setValue(key, legacy);
            } else if (!has_setting_row(key)) {
                setValue(key, legacy);
            }
        }
    }

    {
        QSettings older(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MyCompany"),
                        QStringLiteral("TarnwickTCP"));
        older.setFallbacksEnabled(false);
        Json found = Json::object();
        for (const char* key : {"host", "port", "discovery_port", "auth_token"}) {
            const QString name = QString::fromUtf8(key);
            if (older.contains(name))
                found[key] = variant_text_form(older.value(name));
        }
        found = convertible_legacy_values(found, "the older console's settings");
        if (!found.empty())
            save_tcp_config(found);
    }

    if (QFileInfo(legacy_file).isFile()) {
        QFile file(legacy_file);
        std::optional<Json> legacy;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            try {
                legacy = protocol::parse_json_text(
                    std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            } catch (const std::exception&) {
                legacy.reset();
            }
        }
        if (legacy && legacy->is_object()) {
            Json held = Json::object();
            {
                Connection c(path_);
                SQLite::Statement keys(c.db, "SELECT key FROM tcp_config");
                while (keys.executeStep())
                    held[keys.getColumn(0).getString()] = true;
                SQLite::Statement token(c.db, "SELECT 1 FROM secrets WHERE key = ?");
                token.bind(1, TOKEN_SECRET_KEY);
                if (token.executeStep())
                    held["auth_token"] = true;
            }
            Json missing = Json::object();
            for (const auto& [key, v] : legacy->items())
                if (!held.contains(key))
                    missing[key] = v;
            missing = convertible_legacy_values(missing, qUtf8Printable(legacy_file));
            if (!missing.empty())
                save_tcp_config(missing);
        }
    }

    setValue(QString::fromUtf8(LEGACY_COMPLETE_KEY), QStringLiteral("1"));
}

} // namespace tarnwick::monitor
