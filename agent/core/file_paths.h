#pragma once

// Conversions between Qt paths and std::filesystem paths, and the user's folders.

#include <QDir>
#include <QFile>
#include <QString>

#include <filesystem>
#include <string>

#include "platform/file_path.h"

namespace tarnwick::agent {

using platform::from_fs_path;
using platform::to_fs_path;

inline QString from_utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A path as the user writes it: "~" at the start means the home folder, a relative path is taken
// from the working folder; the result is absolute and cleaned, links not followed.
inline QString expand_user_path(const QString& text)
{
    QString path = text;
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        path = QDir::homePath() + path.mid(1);
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The error text of a failed file-system call on `path`.
inline std::string fs_error_text(const std::error_code& ec, const QString& path)
{
    return ec.message() + ": " + QDir::toNativeSeparators(path).toStdString();
}

} // namespace tarnwick::agent
