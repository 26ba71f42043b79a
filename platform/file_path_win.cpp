#include "platform/file_path.h"

namespace tarnwick::platform {

// File names are UTF-16 here.
std::filesystem::path to_fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdWString());
}

QString from_fs_path(const std::filesystem::path& path)
{
    return QString::fromStdWString(path.wstring());
}

Qt::CaseSensitivity file_name_case()
{
    return Qt::CaseInsensitive;
}

} // namespace tarnwick::platform
