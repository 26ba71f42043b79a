#pragma once

// The agent data folder and its configuration database, seeded on first start.

#include <QString>
#include <QStringList>

namespace tarnwick::agent {

// <data root>/Morv Tech/Tarnwick TCP/agent, where the data root is PROGRAMDATA when set and not
// empty, else AppData/Roaming of the user's home folder; created with every missing parent at each call.
// Raises std::runtime_error when it cannot be created.
QString agent_data_dir();

// The folder that holds the agent's executable.
QString agent_program_dir();

// config.db in the program's "seed" folder, then config.db beside the program.
QStringList agent_seed_database_paths();

// config.db of the agent data folder, copied from the first existing seed when it is missing.
QString agent_database_path();

// Copies the first existing candidate to `database_path` when that file does not exist, keeping the
// seed's timestamps; an existing database is never replaced. Raises std::runtime_error when the copy
// fails. Returns `database_path`.
QString seed_agent_database(const QString& database_path, const QStringList& candidates);

} // namespace tarnwick::agent
