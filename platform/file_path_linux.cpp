#include "platform/file_path.h"

#include <QFile>

namespace tarnwick::platform {

// File names are bytes here; Qt's encoding keeps names that are not valid UTF-8 round-tripping.
std::filesystem::path to_fs_path(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString from_fs_path(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

Qt::CaseSensitivity file_name_case()
{
    return Qt::CaseSensitive;
}

} // namespace tarnwick::platform
