#pragma once

// Small helpers shared by the agent shell tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include "tests/support/scoped_env.h"

namespace tarnwick::agent::test {

using tarnwick::test::read_file;
using tarnwick::test::ScopedEnv;
using tarnwick::test::write_file;

// The agent log under a data root given as PROGRAMDATA.
inline QString log_file_under(const QString& data_root)
{
    return data_root + QStringLiteral("/Morv Tech/Tarnwick TCP/agent/logs/agent.log");
}

} // namespace tarnwick::agent::test
