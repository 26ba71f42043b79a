#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <string>

#include "protocol/json.h"
#include "server/config/credential_protector.h"

namespace tarnwick::monitor {

inline constexpr const char* MONITOR_DB_NAME = "monitor.db";
inline constexpr const char* LABS_KEY = "discovery/labs";
inline constexpr const char* ACTIVE_SESSIONS_KEY = "sessions/active";
inline constexpr const char* LEGACY_COMPLETE_KEY = "migration/legacy_complete";
inline constexpr const char* TOKEN_SECRET_KEY = "tcp_auth_token";
inline constexpr int STORE_SCHEMA_VERSION = 1;

// The console's persistent state in one SQLite file. Every call opens its own connection, so a
// store may be used from any thread and several stores may share a file; nothing is cached.
// SQLite errors (SQLite::Exception) roll the call back and reach the caller.
class MonitorStore {
public:
    // `path` defaults to `monitor.db` in the monitor data folder; the folder is created. The
    // legacy settings file defaults to `config/tcp_settings.json` in the program folder.
    explicit MonitorStore(const std::optional<QString>& path = std::nullopt, bool migrate = true,
                          CredentialProtector protector = CredentialProtector(),
                          const std::optional<QString>& legacy_tcp_settings_file = std::nullopt);

    static QString default_path();
    const QString& path() const { return path_; }

    // Settings-object interface over slash-separated keys. "discovery/labs" and "sessions/active"
    // read as the JSON text of their whole table (keys sorted) and replace it when written.
    // Other keys: a QByteArray comes back as a QByteArray, everything else as its text.
    QVariant value(const QString& key, const QVariant& default_value = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // `defaults` overlaid with every stored TCP value (as text) and the unprotected token.
    Json load_tcp_config(const Json& defaults) const;
    // Upserts every key as text; `auth_token` is protected and kept only when that gives bytes,
    // so an empty token leaves the stored one. The secret store is asked before the transaction.
    void save_tcp_config(const Json& settings);

    Json load_labs() const;
    void save_labs(const Json& labs);
    Json load_sessions() const;
    void save_sessions(const Json& sessions);
    // Null when absent, not JSON or not an object.
    Json load_policy(const std::string& name = "active") const;
    // Throws std::invalid_argument "Policy definition must be a dictionary" for a non-object.
    void save_policy(const Json& document, const std::string& name = "active");

private:
    void create_schema();
    void import_legacy(const QString& legacy_file);
    bool has_setting_row(const QString& key) const;

    QString path_;
    CredentialProtector protector_;
};

} // namespace tarnwick::monitor
