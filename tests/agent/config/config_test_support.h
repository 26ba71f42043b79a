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

namespace tarnwick::agent::test {

// Sets (or, with nullopt, clears) an environment variable and restores the old value at scope end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

inline std::filesystem::path fs_path(const QString& s)
{
    return std::filesystem::path(s.toStdString());
}
inline QString q_path(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

// The agent config folder under a data root given as PROGRAMDATA.
inline QString config_dir_under(const QString& data_root)
{
    return data_root + QStringLiteral("/Morv Tech/Tarnwick TCP/agent/config");
}

} // namespace tarnwick::agent::test
