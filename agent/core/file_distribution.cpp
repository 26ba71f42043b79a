#include "agent/core/file_distribution.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <string>

#include "agent/core/command_params.h"
#include "agent/core/file_paths.h"
#include "platform/crypto.h"
#include "platform/file_path.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {
namespace {

constexpr std::size_t MAX_LISTED_ITEMS = 100;

bool is_separator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool is_reserved(QChar c)
{
    static const QString reserved = QStringLiteral("<>:\"/\\|?*");
    return reserved.contains(c);
}

QString clean_part(const QString& raw)
{
    QString part = raw.trimmed();
    qsizetype b = 0, e = part.size();
    while (b < e && part[b] == QLatin1Char('.'))
        ++b;
    while (e > b && part[e - 1] == QLatin1Char('.'))
        --e;
    part = part.mid(b, e - b);
    QString out;
    bool in_run = false;
    for (QChar c : part) {
        if (is_reserved(c)) {
            if (!in_run)
                out += QLatin1Char('_');
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    return out;
}

// The decoded bytes of a distribution entry's data; characters outside the alphabet are ignored.
std::string decode_lenient_base64(const std::string& text)
{
    std::string filtered;
    filtered.reserve(text.size());
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')
            filtered.push_back(c);
    auto decoded = platform::base64_decode_strict(filtered);
    if (!decoded)
        throw std::runtime_error("Invalid Base64 data");
    return *decoded;
}

QString destination_folder(const Json& params)
{
    std::string text = trimmed(text_param(params, "destination_dir"));
    if (text.empty())
        return QDir::cleanPath(QDir::homePath() + QStringLiteral("/Downloads/Tarnwick Files"));
    return expand_user_path(from_utf8(text));
}

// Whether `path`, written now, would land inside `root`: the deepest existing folder above it
// must resolve (links followed) inside the root, and the target itself must not be a link.
bool stays_inside(const QString& root, const QString& path)
{
    QString root_real = QFileInfo(root).canonicalFilePath();
    if (root_real.isEmpty())
        root_real = QDir::cleanPath(root);
    QFileInfo target(path);
    if (target.isSymLink() || target.isJunction())
        return false;
    QString probe = QFileInfo(path).absolutePath();
    while (!QFileInfo::exists(probe)) {
        QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    QString real = QFileInfo(probe).canonicalFilePath();
    if (real.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = platform::file_name_case();
    return real.compare(root_real, cs) == 0 ||
           real.startsWith(root_real.endsWith('/') ? root_real : root_real + '/', cs);
}

} // namespace

QString safe_relative_path(const QString& relative_path)
{
    QStringList parts;
    QString rest = relative_path;
    // A share (\\server\share\) or a drive (C: with its separator) is one part of its own.
    if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
        qsizetype i = 2;
        int separators_seen = 0;
        while (i < rest.size()) {
            if (is_separator(rest[i]) && ++separators_seen == 2) {
                ++i;
                break;
            }
            ++i;
        }
        QString prefix = rest.left(i);
        bool only_separators = true;
        for (QChar c : prefix)
            only_separators = only_separators && is_separator(c);
        if (!only_separators)
            parts << prefix;
        rest = rest.mid(i);
    } else if (rest.size() >= 2 && rest[1] == QLatin1Char(':') && rest[0].isLetter()) {
        qsizetype n = rest.size() >= 3 && is_separator(rest[2]) ? 3 : 2;
        parts << rest.left(n);
        rest = rest.mid(n);
    }
    QString current;
    for (QChar c : rest) {
        if (is_separator(c)) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;

    QStringList kept;
    for (const QString& p : parts) {
        QString cleaned = clean_part(p);
        if (!cleaned.isEmpty())
            kept << cleaned;
    }
    return kept.isEmpty() ? QStringLiteral("file") : kept.join(QLatin1Char('/'));
}

Json distribute_files_under(const Json& params)
{
    const QString destination = destination_folder(params);
    const bool replace_existing = lenient_flag(params, "replace_existing", false);
    std::int64_t saved = 0;
    std::int64_t skipped = 0;
    Json skipped_items = Json::array();
    auto skip = [&](const std::string& target, const std::string& reason) {
        ++skipped;
        if (skipped_items.size() < MAX_LISTED_ITEMS)
            skipped_items.push_back(Json{{"target", target}, {"reason", reason}});
    };

    const Json files = protocol::array_or_empty(params, "files");
    for (const Json& entry : files) {
        std::string label = text_param(entry, "relative_path");
        if (label.empty())
            label = text_param(entry, "name");
        try {
            if (!entry.is_object())
                throw std::runtime_error("file entry must be an object");
            const QString safe = safe_relative_path(from_utf8(label.empty() ? std::string("file") : label));
            const Json* data = protocol::find_member(entry, "data");
            const std::string bytes =
                data && !data->is_null() ? decode_lenient_base64(protocol::as_text(*data)) : std::string();
            const QString target = QDir::cleanPath(destination + QLatin1Char('/') + safe);
            const std::string target_text = QDir::toNativeSeparators(target).toStdString();
            QFileInfo info(target);
            if ((info.exists() || info.isSymLink()) && !replace_existing) {
                skip(target_text, "already exists");
                continue;
            }
            if (!QDir().mkpath(destination))
                throw std::runtime_error("Cannot create folder " + QDir::toNativeSeparators(destination).toStdString());
            if (!stays_inside(destination, target))
                throw std::runtime_error("Target lies outside the destination folder");
            if (!QDir().mkpath(info.absolutePath()))
                throw std::runtime_error("Cannot create folder " +
                                         QDir::toNativeSeparators(info.absolutePath()).toStdString());
            // A link created meanwhile would still redirect the write.
            if (!stays_inside(destination, target))
                throw std::runtime_error("Target lies outside the destination folder");
            QSaveFile out(target);
            if (!out.open(QIODevice::WriteOnly))
                throw std::runtime_error(out.errorString().toStdString() + ": " + target_text);
            if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
                !out.commit())
                throw std::runtime_error(out.errorString().toStdString() + ": " + target_text);
            ++saved;
        } catch (const std::exception& e) {
            skip(label, e.what());
        }
    }
    return Json{{"saved", saved},
                {"skipped", skipped},
                {"skipped_items", skipped_items},
                {"replace_existing", replace_existing},
                {"destination", QDir::toNativeSeparators(destination).toStdString()}};
}

} // namespace tarnwick::agent
