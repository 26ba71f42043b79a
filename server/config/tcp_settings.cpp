#include "server/config/tcp_settings.h"

#include <QUuid>

#include <charconv>
#include <cstdint>

#include "platform/socket.h"
#include "protocol/json_access.h"
#include "protocol/text_rules.h"
#include "server/config/folders.h"
#include "server/config/monitor_store.h"

namespace tarnwick::monitor {
namespace {

constexpr int MAX_PORT = 65535;

std::string text_of(const Json* v)
{
    if (!v || v->is_null())
        return {};
    return v->is_string() ? v->get<std::string>() : protocol::as_text(*v);
}

// Applies the environment: each variable only when set and not empty.
void apply_environment(Json& record)
{
    auto env = [](const char* name) -> std::optional<std::string> {
        const QByteArray v = qgetenv(name);
        if (v.isEmpty())
            return std::nullopt;
        return v.toStdString();
    };
    if (auto v = env("TARNWICK_TCP_HOST"))
        record["host"] = protocol::trimmed_unicode(*v);
    if (auto v = env("TARNWICK_TCP_PORT"))
        record["port"] = port_value(*v, "TARNWICK_TCP_PORT");
    if (auto v = env("TARNWICK_TCP_DISCOVERY_PORT"))
        record["discovery_port"] = port_value(*v, "TARNWICK_TCP_DISCOVERY_PORT");
    if (auto v = env("TARNWICK_TCP_AUTH_TOKEN"))
        record["auth_token"] = *v;
    if (auto v = env("TARNWICK_MONITOR_ID"))
        record["monitor_id"] = protocol::trimmed_unicode(*v);
    if (auto v = env("TARNWICK_MONITOR_NAME"))
        record["monitor_name"] = protocol::trimmed_unicode(*v);
}

// Ports, token, host and name in their normal form; the monitor id is only trimmed here.
void normalize(Json& record)
{
    record["port"] = port_value(record.contains("port") ? record["port"] : Json(nullptr), "port");
    record["discovery_port"] =
        port_value(record.contains("discovery_port") ? record["discovery_port"] : Json(nullptr), "discovery_port");
    record["auth_token"] = text_of(protocol::find_member(record, "auth_token"));
    record["host"] =
        normalize_host(QString::fromStdString(text_of(protocol::find_member(record, "host")))).toStdString();
    record["monitor_id"] = protocol::trimmed_unicode(text_of(protocol::find_member(record, "monitor_id")));
    std::string name = protocol::trimmed_unicode(text_of(protocol::find_member(record, "monitor_name")));
    record["monitor_name"] = name.empty() ? default_monitor_name().toStdString() : name;
}

} // namespace

Json default_tcp_settings()
{
    Json d = Json::object();
    d["host"] = DEFAULT_MONITOR_HOST;
    d["port"] = 9001;
    d["discovery_port"] = 9002;
    d["auth_token"] = "";
    d["monitor_id"] = "";
    d["monitor_name"] = "";
    return d;
}

int port_value(const Json& value, const char* key)
{
    long long number = 0;
    bool ok = false;
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(MAX_PORT))
            throw SettingsError(std::string(key) + " is out of range 0-65535: " + std::to_string(u));
        number = static_cast<long long>(u);
        ok = true;
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
        ok = true;
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        ok = d == d && d >= -1e9 && d <= 1e9 && static_cast<double>(static_cast<long long>(d)) == d;
        number = ok ? static_cast<long long>(d) : 0;
    } else if (value.is_string()) {
        const std::string text = protocol::trimmed_unicode(value.get<std::string>());
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (first != last && *first == '+')
            ++first;
        auto [end, ec] = std::from_chars(first, last, number);
        ok = first != last && ec == std::errc() && end == last;
    }
    if (!ok)
        throw SettingsError(std::string(key) + " is not an integer: " +
                            (value.is_string() ? "'" + value.get<std::string>() + "'" : protocol::as_text(value)));
    if (number < 0 || number > MAX_PORT)
        throw SettingsError(std::string(key) + " is out of range 0-65535: " + std::to_string(number));
    return static_cast<int>(number);
}

QString normalize_host(const QString& host)
{
    return normalize_host(host, packaged_runtime());
}

QString normalize_host(const QString& host, bool packaged)
{
    QString text = host.trimmed();
    if (packaged &&
        (text == QLatin1String("127.0.0.1") || text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
         text == QLatin1String("::1")))
        text = QString::fromUtf8(DEFAULT_MONITOR_HOST);
    if (text.isEmpty())
        text = QString::fromUtf8(DEFAULT_MONITOR_HOST);
    return text;
}

QString default_monitor_name()
{
    return QString::fromUtf8(MONITOR_NAME_PREFIX) + QString::fromStdString(platform::host_name());
}

std::string new_monitor_id()
{
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return "monitor-" + hex.left(12).toLower().toStdString();
}

Json load_tcp_settings(MonitorStore& store)
{
    Json record = store.load_tcp_config(default_tcp_settings());
    apply_environment(record);
    normalize(record);
    if (record["monitor_id"].get<std::string>().empty()) {
        record["monitor_id"] = new_monitor_id();
        store.save_tcp_config(record);
    }
    return record;
}

Json load_tcp_settings(const std::optional<QString>& db_path)
{
    MonitorStore store(db_path);
    return load_tcp_settings(store);
}

Json save_tcp_settings(const Json& settings, MonitorStore& store)
{
    Json record = default_tcp_settings();
    if (settings.is_object())
        for (const auto& [key, value] : settings.items())
            record[key] = value;
    normalize(record);
    if (record["monitor_id"].get<std::string>().empty())
        record["monitor_id"] = new_monitor_id();
    store.save_tcp_config(record);
    return record;
}

Json save_tcp_settings(const Json& settings, const std::optional<QString>& db_path)
{
    MonitorStore store(db_path);
    return save_tcp_settings(settings, store);
}

} // namespace tarnwick::monitor
