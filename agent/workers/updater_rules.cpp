#include "agent/workers/updater_rules.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "agent/core/command_params.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits without leading zeros; "0" for none or only zeros.
std::string normalised_number(std::string digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

int compare_numbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A manifest or settings value as trimmed text; "" for null and absent.
std::string text_of(const Json* value)
{
    if (!value || value->is_null())
        return {};
    return trimmed(protocol::as_text(*value));
}

bool is_reserved_device_name(const QString& name)
{
    const QString stem = name.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList fixed{"CON", "PRN", "AUX", "NUL"};
    if (fixed.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem[3] >= QLatin1Char('0') && stem[3] <= QLatin1Char('9');
}

} // namespace

bool updater_flag(const Json& value)
{
    if (value.is_string()) {
        const std::string t = lower_ascii(trimmed(value.get<std::string>()));
        return t == "1" || t == "true" || t == "yes" || t == "on" || t == "enabled";
    }
    return protocol::truthy(value);
}

std::optional<std::int64_t> interval_from(const Json& value)
{
    if (value.is_null() || (value.is_string() && trimmed(value.get<std::string>()).empty()))
        return std::nullopt;
    const Json given = value.is_string() ? Json(trimmed(value.get<std::string>())) : value;
    const std::optional<std::int64_t> seconds = to_whole_number(given);
    if (!seconds)
        return std::nullopt;
    return std::max(*seconds, MIN_UPDATE_INTERVAL_SECONDS);
}

UpdaterSettings updater_settings_from(const Json& record)
{
    UpdaterSettings s;
    s.version_url = text_of(protocol::find_member(record, "version_url"));
    s.app_url = text_of(protocol::find_member(record, "app_url"));
    const std::string version = text_of(protocol::find_member(record, "version"));
    if (!version.empty())
        s.version = version;
    std::optional<std::int64_t> interval;
    if (const Json* v = protocol::find_member(record, "check_interval"))
        interval = interval_from(*v);
    if (!interval)
        if (const Json* v = protocol::find_member(record, "upd_interval"))
            interval = interval_from(*v);
    if (interval)
        s.interval = *interval;
    const auto flag = [&](const char* key, bool fallback) {
        const Json* v = protocol::find_member(record, key);
        return v && !v->is_null() ? updater_flag(*v) : fallback;
    };
    s.enabled = flag("auto_update", true);
    s.auto_install = flag("auto_update_install", true);
    s.silent = flag("silent", true);
    return s;
}

void apply_update_changes(UpdaterSettings& settings, const Json& changes)
{
    if (const Json* v = protocol::find_member(changes, "version_url"))
        settings.version_url = text_of(v);
    if (const Json* v = protocol::find_member(changes, "app_url"))
        settings.app_url = text_of(v);
    std::optional<std::int64_t> interval;
    if (const Json* v = protocol::find_member(changes, "check_interval"))
        interval = interval_from(*v);
    if (!interval)
        if (const Json* v = protocol::find_member(changes, "upd_interval"))
            interval = interval_from(*v);
    if (interval)
        settings.interval = *interval;
    if (const Json* v = protocol::find_member(changes, "auto_update"))
        settings.enabled = updater_flag(*v);
    if (const Json* v = protocol::find_member(changes, "auto_update_install"))
        settings.auto_install = updater_flag(*v);
    if (const Json* v = protocol::find_member(changes, "silent"))
        settings.silent = updater_flag(*v);
    else if (const Json* w = protocol::find_member(changes, "auto_update_silent"))
        settings.silent = updater_flag(*w);
}

std::vector<std::string> parse_version(std::string_view text)
{
    std::string t = trimmed(text);
    const std::size_t start = t.find_first_not_of("vV");
    t = start == std::string::npos ? std::string() : t.substr(start);
    const std::size_t plus = t.find('+');
    const std::string core = t.substr(0, plus);
    std::vector<std::string> numbers;
    std::string run;
    for (char c : core) {
        if (is_digit(c)) {
            run += c;
        } else if (!run.empty()) {
            numbers.push_back(normalised_number(run));
            run.clear();
        }
    }
    if (!run.empty())
        numbers.push_back(normalised_number(run));
    if (plus != std::string::npos) {
        std::string build;
        for (char c : t.substr(plus + 1))
            if (is_digit(c))
                build += c;
        numbers.push_back(normalised_number(build));
    }
    if (numbers.empty())
        numbers.push_back("0");
    return numbers;
}

bool is_newer(std::string_view offered, std::string_view running)
{
    std::vector<std::string> a = parse_version(offered);
    std::vector<std::string> b = parse_version(running);
    const std::size_t n = std::max(a.size(), b.size());
    a.resize(n, "0");
    b.resize(n, "0");
    for (std::size_t i = 0; i < n; ++i) {
        const int c = compare_numbers(a[i], b[i]);
        if (c != 0)
            return c > 0;
    }
    return false;
}

bool is_https_address(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

bool is_sha256_hex(std::string_view text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

ManifestOffer read_manifest(const Json& manifest, const std::string& configured_app_url)
{
    if (!manifest.is_object())
        throw std::runtime_error("Update manifest is not a JSON object");
    ManifestOffer offered;
    offered.version = text_of(protocol::find_member(manifest, "version"));
    if (offered.version.empty())
        throw std::runtime_error("Update manifest is missing 'version'");
    offered.url = text_of(protocol::find_member(manifest, "url"));
    if (offered.url.empty())
        offered.url = text_of(protocol::find_member(manifest, "app_url"));
    if (offered.url.empty())
        offered.url = trimmed(configured_app_url);
    if (offered.url.empty())
        throw std::runtime_error("Update manifest is missing installer 'url'");
    offered.manifest = manifest;
    return offered;
}

Json build_offer(const ManifestOffer& offered)
{
    const std::string sha256 = lower_ascii(text_of(protocol::find_member(offered.manifest, "sha256")));
    if (!is_sha256_hex(sha256))
        throw std::runtime_error("Update manifest is missing a valid SHA-256 digest");
    const Json* notes = protocol::find_member(offered.manifest, "notes");
    const Json* name = protocol::find_member(offered.manifest, "name");
    return Json{{"version", offered.version},
                {"url", offered.url},
                {"sha256", sha256},
                {"notes", notes && !notes->is_null() ? protocol::as_text(*notes) : std::string()},
                {"name", name && !name->is_null() ? protocol::as_text(*name) : std::string(DEFAULT_OFFER_NAME)}};
}

std::string installer_file_name(std::string_view url)
{
    const QUrl address(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    const QByteArray path = address.path(QUrl::FullyEncoded).toUtf8();
    const QByteArray segment = path.mid(path.lastIndexOf('/') + 1);
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(segment));
    // An encoded separator or terminator is an attempt to leave the folder.
    if (decoded.contains(QLatin1Char('/')) || decoded.contains(QLatin1Char('\\')) || decoded.contains(QChar(0)))
        return DEFAULT_INSTALLER_NAME;
    QString name;
    for (QChar c : decoded) {
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                          c == QLatin1Char('-') || c == QLatin1Char('_');
        name += safe ? c : QLatin1Char('_');
    }
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Windows drops trailing dots, which would give the file another name than ours.
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 128 || is_reserved_device_name(name) ||
        name.count(QLatin1Char('_')) == name.size())
        return DEFAULT_INSTALLER_NAME;
    return name.toStdString();
}

std::vector<std::string> installer_arguments(bool silent)
{
    if (!silent)
        return {};
    return {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/COMPONENTS=agent", "/TASKS=startupagent"};
}

Json download_progress(const std::string& path, std::int64_t bytes, std::int64_t total)
{
    Json progress{{"path", path}, {"bytes", bytes}, {"total", total}};
    progress["percent"] = total > 0 ? Json(bytes * 100 / total) : Json(nullptr);
    return progress;
}

std::string external_updater_config(const Json& offer, bool silent)
{
    const Json config{{"name", protocol::string_or(offer, "name", DEFAULT_OFFER_NAME)},
                      {"version", protocol::string_or(offer, "version")},
                      {"url", protocol::string_or(offer, "url")},
                      {"silent", silent},
                      {"extra", Json{{"notes", protocol::string_or(offer, "notes")}}}};
    return protocol::to_spaced_text(config);
}

} // namespace tarnwick::agent
