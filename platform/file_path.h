#pragma once

// Paths as Qt writes them and as std::filesystem takes them, in the system's own file-name
// encoding, and how the system compares file names.

#include <QString>

#include <filesystem>

namespace tarnwick::platform {

std::filesystem::path to_fs_path(const QString& path);
QString from_fs_path(const std::filesystem::path& path);

// Qt::CaseInsensitive where the system's file names ignore case (Windows), else Qt::CaseSensitive.
Qt::CaseSensitivity file_name_case();

} // namespace tarnwick::platform
