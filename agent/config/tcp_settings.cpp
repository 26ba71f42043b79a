#include "agent/config/tcp_settings.h"

#include "agent/config/file_bytes.h"

#include <QDir>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "agent/config/provisioning.h"
#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "protocol/text_rules.h"

namespace tarnwick::agent {

namespace fs = std::filesystem;
using protocol::as_text;
using protocol::find_member;
using protocol::truthy;

namespace {

fs::path from_qstring(const QString& s)
{
    return fs::path(s.toStdU16String());
}
QString to_qstring(const fs::path& p)
{
    return QString::fromStdU16String(p.u16string());
}

// Text of a value, "" for null, surrounding white space removed.
std::string stripped_text(const Json* v)
{
    return v ? protocol::trimmed_unicode(as_text(*v)) : std::string();
}

bool is_utf8(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

// Whole number from a value: numbers truncate toward zero, texts must spell a whole number.
std::optional<std::int64_t> whole_number(const Json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        std::string text = protocol::trimmed_unicode(value.get<std::string>());
        std::size_t i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        if (i == text.size())
            return std::nullopt;
        std::int64_t n = 0;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            if (n > (INT64_MAX - (c - '0')) / 10)
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return negative ? -n : n;
    }
    return std::nullopt;
}

fs::path settings_folder_identity(const fs::path& settings_path)
{
    return settings_path.parent_path() / "device_id.txt";
}

std::string utc_stamp(std::chrono::system_clock::time_point now)
{
    return protocol::format_utc(std::chrono::system_clock::to_time_t(now), "%Y%m%dT%H%M%SZ");
}

std::uint64_t first_hardware_address()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        QString hex = iface.hardwareAddress();
        hex.remove(QLatin1Char(':'));
        if (hex.size() != 12)
            continue;
        bool ok = false;
        std::uint64_t node = hex.toULongLong(&ok, 16);
        if (ok && node != 0)
            return node;
    }
    return 0;
}

} // namespace

SettingsLayout current_settings_layout()
{
#ifdef TARNWICK_PACKAGED_BUILD
    return SettingsLayout::Installed;
#else
    return SettingsLayout::Development;
#endif
}

fs::path agent_data_path()
{
    QString root = qEnvironmentVariable("PROGRAMDATA");
    fs::path base = root.isEmpty() ? from_qstring(QDir::homePath()) / "AppData" / "Roaming" : from_qstring(root);
    return base / "Morv Tech" / "Tarnwick TCP" / "agent";
}

fs::path agent_config_dir()
{
    return agent_data_path() / "config";
}

Json default_tcp_settings()
{
    Json d = Json::object();
    d["server_host"] = "";
    d["server_port"] = DEFAULT_SERVER_PORT;
    d["discovery_port"] = DEFAULT_DISCOVERY_PORT;
    d["auth_token"] = load_provisioning().auth_token;
    d["monitors"] = Json::array();
    d["connection_mode"] = "listen";
    d["listen_host"] = "0.0.0.0";
    d["device_id"] = "";
    return d;
}

fs::path runtime_tcp_settings_path()
{
    return agent_config_dir() / "tcp_settings.json";
}

fs::path development_tcp_settings_path()
{
#ifdef TARNWICK_AGENT_CONFIG_SOURCE_DIR
    return fs::path(TARNWICK_AGENT_CONFIG_SOURCE_DIR) / "tcp_settings.json";
#else
    return fs::path("tcp_settings.json");
#endif
}

fs::path tcp_settings_path(const std::optional<fs::path>& path, SettingsLayout layout)
{
    if (path)
        return *path;
    if (layout == SettingsLayout::Development)
        return development_tcp_settings_path();
    fs::path file = runtime_tcp_settings_path();
    std::error_code ec;
    if (!fs::exists(file, ec))
        seed_tcp_settings(file);
    return file;
}

void seed_tcp_settings(const fs::path& path)
{
    std::error_code ec;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    if (ec)
        throw std::runtime_error("Cannot create the settings folder " + path.parent_path().string() + ": " +
                                 ec.message());
    QSaveFile file(to_qstring(path));
    const std::string text = protocol::to_indented_text(default_tcp_settings(), 2) + "\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit())
        throw std::runtime_error("Cannot write the settings file " + path.string() + ": " +
                                 file.errorString().toStdString());
}

fs::path bad_settings_path(const fs::path& path, std::chrono::system_clock::time_point now)
{
    fs::path bad = path;
    bad += ".bad-" + utc_stamp(now);
    return bad;
}

Json read_settings_file(const fs::path& path, std::chrono::system_clock::time_point now)
{
    std::optional<std::string> text = read_file_bytes(path);
    if (text) {
        try {
            // The parser rejects a byte-order mark and invalid UTF-8.
            Json value = protocol::parse_json_text(*text);
            if (value.is_object())
                return value;
        } catch (const protocol::InvalidMessageError&) {
        }
    }
    std::error_code ec;
    const fs::path bad = bad_settings_path(path, now);
    // Windows does not rename onto an existing file.
    fs::remove(bad, ec);
    fs::rename(path, bad, ec);
    return Json::object();
}

int valid_port(const Json& value, int fallback)
{
    std::optional<std::int64_t> n = whole_number(value);
    if (!n || *n < 1 || *n > 65535)
        return fallback;
    return static_cast<int>(*n);
}

std::int64_t valid_integer(const Json& value, std::int64_t fallback)
{
    std::optional<std::int64_t> n = whole_number(value);
    return n ? *n : fallback;
}

Json normalize_monitors(const Json& settings)
{
    const Json* server_port_value = find_member(settings, "server_port");
    const int default_port = server_port_value && truthy(*server_port_value)
                                 ? valid_port(*server_port_value, DEFAULT_SERVER_PORT)
                                 : DEFAULT_SERVER_PORT;
    const Json* token_value = find_member(settings, "auth_token");
    const std::string default_token = token_value && truthy(*token_value) ? as_text(*token_value) : std::string();
    const std::string legacy_host = stripped_text(find_member(settings, "server_host"));

    // Falsy members (missing, null, 0, "", empty lists) fall through to the next choice.
    auto first_set = [](const Json& entry, const char* a, const char* b) -> const Json* {
        const Json* v = find_member(entry, a);
        if (v && truthy(*v))
            return v;
        v = b ? find_member(entry, b) : nullptr;
        return v && truthy(*v) ? v : nullptr;
    };

    Json targets = Json::array();
    const Json* list = find_member(settings, "monitors");
    if (list && list->is_array()) {
        std::int64_t position = 0;
        for (const Json& entry : *list) {
            const std::int64_t index = position++;
            if (!entry.is_object())
                continue;
            std::string host = stripped_text(first_set(entry, "host", "server_host"));
            if (host.empty())
                continue;
            const Json* port_value = first_set(entry, "port", "server_port");
            int port = port_value ? valid_port(*port_value, default_port) : default_port;
            const Json* id_value = first_set(entry, "id", "name");
            std::string id = id_value ? as_text(*id_value) : "monitor-" + std::to_string(index + 1);
            const Json* name_value = first_set(entry, "name", "id");
            std::string name = name_value ? as_text(*name_value) : host;
            const Json* entry_token = first_set(entry, "auth_token", nullptr);
            std::string token = entry_token ? as_text(*entry_token) : default_token;
            const Json* priority_value = find_member(entry, "priority");
            std::int64_t priority =
                priority_value && !priority_value->is_null() ? valid_integer(*priority_value, index + 1) : index + 1;

            Json target = Json::object();
            target["id"] = id;
            target["name"] = name;
            target["host"] = host;
            target["port"] = port;
            target["auth_token"] = token;
            target["priority"] = priority;
            targets.push_back(std::move(target));
        }
    }

    if (!legacy_host.empty()) {
        bool listed = std::any_of(targets.begin(), targets.end(),
                                  [&](const Json& t) { return t["host"].get<std::string>() == legacy_host; });
        if (!listed) {
            Json legacy = Json::object();
            legacy["id"] = "legacy-primary";
            legacy["name"] = legacy_host;
            legacy["host"] = legacy_host;
            legacy["port"] = default_port;
            legacy["auth_token"] = default_token;
            legacy["priority"] = 0;
            targets.push_back(std::move(legacy));
        }
    }

    std::vector<Json> sorted(targets.begin(), targets.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
        return a["priority"].get<std::int64_t>() < b["priority"].get<std::int64_t>();
    });
    return Json(sorted);
}

Json load_tcp_settings(const std::optional<fs::path>& path, SettingsLayout layout)
{
    Json settings = default_tcp_settings();
    const fs::path file = tcp_settings_path(path, layout);
    std::error_code ec;
    if (fs::exists(file, ec)) {
        Json stored = read_settings_file(file);
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings[it.key()] = it.value();
    }

    const QString server = qEnvironmentVariable("TARNWICK_TCP_SERVER");
    if (!server.isEmpty())
        settings["server_host"] = server.trimmed().toStdString();
    const QString port = qEnvironmentVariable("TARNWICK_TCP_PORT");
    if (!port.isEmpty())
        settings["server_port"] = port.toStdString();
    const QString discovery = qEnvironmentVariable("TARNWICK_TCP_DISCOVERY_PORT");
    if (!discovery.isEmpty())
        settings["discovery_port"] = discovery.toStdString();
    const QString token = qEnvironmentVariable("TARNWICK_TCP_AUTH_TOKEN");
    if (!token.isEmpty())
        settings["auth_token"] = token.toStdString();

    settings["server_port"] = valid_port(settings["server_port"], DEFAULT_SERVER_PORT);
    settings["discovery_port"] = valid_port(settings["discovery_port"], DEFAULT_DISCOVERY_PORT);
    settings["auth_token"] = as_text(settings["auth_token"]);
    settings["server_host"] = protocol::trimmed_unicode(as_text(settings["server_host"]));
    settings["monitors"] = normalize_monitors(settings);

    const Json& mode_value = settings["connection_mode"];
    std::string mode = truthy(mode_value) ? as_text(mode_value) : "listen";
    mode = QString::fromStdString(mode).trimmed().toLower().toStdString();
    settings["connection_mode"] = (mode == "connect") ? "connect" : "listen";

    const Json& listen_value = settings["listen_host"];
    settings["listen_host"] =
        truthy(listen_value) ? protocol::trimmed_unicode(as_text(listen_value)) : std::string("0.0.0.0");

    std::string device_id = protocol::trimmed_unicode(as_text(settings["device_id"]));
    if (device_id.empty())
        device_id = load_or_create_device_id(settings_folder_identity(file));
    settings["device_id"] = device_id;
    return settings;
}

std::string derive_device_id(const std::string& computer_name, std::uint64_t hardware_address)
{
    // The DNS namespace of RFC 4122.
    static const QUuid dns_namespace(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    const std::string name = computer_name + "-" + std::to_string(hardware_address);
    QUuid id = QUuid::createUuidV5(dns_namespace, QByteArray::fromStdString(name));
    return "device-" + id.toString(QUuid::Id128).toLower().toStdString();
}

std::string derived_device_id()
{
    QString computer = qEnvironmentVariable("COMPUTERNAME");
    if (computer.isEmpty())
        computer = qEnvironmentVariable("HOSTNAME");
    if (computer.isEmpty())
        computer = QStringLiteral("unknown");
    return derive_device_id(computer.toStdString(), first_hardware_address());
}

std::string load_or_create_device_id(const std::optional<fs::path>& identity_path)
{
    const fs::path file = identity_path ? *identity_path : agent_config_dir() / "device_id.txt";
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::optional<std::string> bytes = read_file_bytes(file);
        if (!bytes || !is_utf8(*bytes) || fs::is_directory(file, ec))
            return derived_device_id();
        std::string text = protocol::trimmed_unicode(*bytes);
        if (!text.empty())
            return text;
    }

    const std::string identity = "device-" + QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (ec)
        return derived_device_id();
    QSaveFile out(to_qstring(file));
    const std::string line = identity + "\n";
    if (!out.open(QIODevice::WriteOnly) || out.write(line.data(), qint64(line.size())) != qint64(line.size()) ||
        !out.commit())
        return derived_device_id();
    return identity;
}

} // namespace tarnwick::agent
