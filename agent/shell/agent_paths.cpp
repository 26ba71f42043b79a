#include "agent/shell/agent_paths.h"

#include "agent/config/tcp_settings.h"
#include "platform/file_path.h"
#include "platform/own_executable.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::agent {

QString agent_data_dir()
{
    // The folder's location belongs to the network settings module; the shell creates it.
    const QString dir = QString::fromStdU16String(agent_data_path().u16string());
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create the agent data folder " + dir.toStdString());
    return dir;
}

QString agent_program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QString exe = platform::from_fs_path(platform::own_executable_path());
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
    return QDir::currentPath();
}

QStringList agent_seed_database_paths()
{
    const QString program_dir = agent_program_dir();
    return {program_dir + QStringLiteral("/seed/config.db"), program_dir + QStringLiteral("/config.db")};
}

QString agent_database_path()
{
    return seed_agent_database(agent_data_dir() + QStringLiteral("/config.db"), agent_seed_database_paths());
}

QString seed_agent_database(const QString& database_path, const QStringList& candidates)
{
    if (QFileInfo::exists(database_path))
        return database_path;
    for (const QString& candidate : candidates) {
        const QFileInfo seed(candidate);
        if (!seed.isFile())
            continue;
        // Copied under another name first, so a crash never leaves a half-copied database behind.
        const QString partial = database_path + QStringLiteral(".seeding");
        QFile::remove(partial);
        if (!QFile::copy(candidate, partial))
            throw std::runtime_error("cannot copy the seed database " + candidate.toStdString());
        QFile copy(partial);
        if (copy.open(QIODevice::ReadWrite)) {
            copy.setFileTime(seed.lastModified(), QFileDevice::FileModificationTime);
            copy.setFileTime(seed.lastRead(), QFileDevice::FileAccessTime);
            copy.close();
        }
        if (QFileInfo::exists(database_path)) {
            QFile::remove(partial);
            return database_path;
        }
        if (!QFile::rename(partial, database_path)) {
            QFile::remove(partial);
            throw std::runtime_error("cannot place the seed database at " + database_path.toStdString());
        }
        return database_path;
    }
    return database_path;
}

} // namespace tarnwick::agent
