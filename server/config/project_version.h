#pragma once

#include <QString>

#include <optional>

namespace tarnwick::monitor {

// The trimmed text of the first non-empty `VERSION` file among: the runtime root when given,
// otherwise (installed build) the executable's folder and `_internal` beside it; then the project
// root (given, else the default one). `default_version` when none has one. Never fails.
QString load_project_version(const QString& default_version = QStringLiteral("dev"),
                             const std::optional<QString>& project_root = std::nullopt,
                             const std::optional<QString>& runtime_root = std::nullopt);

} // namespace tarnwick::monitor
