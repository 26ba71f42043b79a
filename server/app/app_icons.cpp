#include "server/app/app_icons.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include "platform/app_paths.h"
#include "platform/crypto.h"
#include "protocol/json_access.h"
#include "server/app/device_records.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

bool is_existing_file(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

bool is_bare_program_name(const QString& name)
{
    if (name.trimmed().isEmpty())
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f)
            return false;
    }
    return !name.contains(QLatin1String(".."));
}

std::optional<QByteArray> embedded_icon_bytes(std::string_view base64)
{
    if (base64.empty())
        return std::nullopt;
    // Refused before decoding: four characters carry three bytes.
    if (base64.size() > (static_cast<std::size_t>(embedded_icon_limit_bytes) + 2) / 3 * 4)
        return std::nullopt;
    const auto bytes = platform::base64_decode_strict(base64);
    if (!bytes || bytes->empty() || bytes->size() > static_cast<std::size_t>(embedded_icon_limit_bytes))
        return std::nullopt;
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

std::optional<QByteArray> embedded_icon_bytes(const QString& base64)
{
    if (base64.size() > (static_cast<qsizetype>(embedded_icon_limit_bytes) + 2) / 3 * 4)
        return std::nullopt;
    const QByteArray text = base64.toLatin1();
    return embedded_icon_bytes(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

QString embedded_icon_key(const QByteArray& bytes)
{
    return QStringLiteral("embedded:") +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

AppIconRequest app_icon_request(const Json& state)
{
    AppIconRequest request;
    const Json* embedded = protocol::find_member(state, "focused_app_icon");
    if (embedded && protocol::truthy(*embedded)) {
        // The agent's own icon wins; data that cannot be used gives no icon.
        if (!embedded->is_string())
            return request;
        const auto bytes = embedded_icon_bytes(std::string_view(embedded->get_ref<const std::string&>()));
        if (!bytes)
            return request;
        request.source = AppIconRequest::Source::embedded;
        request.image_bytes = *bytes;
        request.cache_key = embedded_icon_key(*bytes);
        return request;
    }
    const QString path = first_non_empty(state, {"focused_app_path", "active_app_path", "foreground_app_path"});
    const QString name = first_non_empty(state, {"focused_app", "active_app", "foreground_app", "focus_app"});
    request.source = AppIconRequest::Source::by_name;
    request.cache_key = QStringList{text_of(state, "focused_app_signature"), path, name}.join(QLatin1Char('|'));
    request.name = is_bare_program_name(name) ? name : QString();
    return request;
}

QString find_registered_app_path(const QString& name)
{
    if (name.isEmpty())
        return {};
    return QString::fromStdString(platform::registered_app_path(name.toStdString()));
}

QString find_app_icon_path(const QString& path, const QString& name)
{
    if (is_existing_file(path))
        return path;
    if (name.isEmpty())
        return {};
    const QString registered = find_registered_app_path(name);
    if (is_existing_file(registered))
        return registered;
    if (is_existing_file(name))
        return name;
    QStringList folders;
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA", "WINDIR"}) {
        const QString folder = qEnvironmentVariable(variable);
        if (!folder.isEmpty())
            folders << folder;
    }
    folders << qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(name);
        if (is_existing_file(candidate))
            return candidate;
    }
    return {};
}

QString find_app_icon_path_by_name(const QString& name)
{
    if (!is_bare_program_name(name))
        return {};
    return find_app_icon_path(QString(), name);
}

DeviceIconSpec device_icon_spec(const Json& state, bool has_incident)
{
    DeviceIconSpec icon;
    icon.warning_base = has_incident;
    const QString presence = device_presence_status(state);
    const bool focused = !focused_app_text(state).isEmpty();
    if (!focused && presence == QLatin1String("unknown"))
        return icon;
    icon.badge = true;
    icon.wants_app_icon = focused;
    if (presence == QLatin1String("present")) {
        icon.badge_fill = QStringLiteral("#2E7D32");
        icon.letter = QStringLiteral("P");
    } else if (presence == QLatin1String("away")) {
        icon.badge_fill = QStringLiteral("#B26A00");
        icon.letter = QStringLiteral("A");
    } else if (presence == QLatin1String("locked")) {
        icon.badge_fill = QStringLiteral("#5F6368");
        icon.letter = QStringLiteral("L");
    } else {
        icon.badge_fill = QStringLiteral("#03DAC6");
        icon.letter = QStringLiteral("A");
    }
    return icon;
}

} // namespace tarnwick::monitor
