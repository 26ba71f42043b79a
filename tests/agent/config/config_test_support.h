#pragma once

// Small helpers shared by the agent configuration tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace tarnwick::agent::test {

using tarnwick::test::read_file;
using tarnwick::test::ScopedEnv;
using tarnwick::test::write_file;

inline std::filesystem::path fs_path(const QString& s)
{
    return std::filesystem::path(s.toStdString());
}
inline QString q_path(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

// The agent config folder under a data root given as PROGRAMDATA.
inline QString config_dir_under(const QString& data_root)
{
    return data_root + QStringLiteral("/Morv Tech/Tarnwick TCP/agent/config");
}

} // namespace tarnwick::agent::test
