#pragma once

// Small helpers shared by the agent shell tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace tarnwick::agent::test {

// Sets or clears an environment variable and puts the old value back at the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value, bool clear = false)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (clear)
            qunsetenv(name);
        else
            qputenv(name, value);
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

// The agent log under a data root given as PROGRAMDATA.
inline QString log_file_under(const QString& data_root)
{
    return data_root + QStringLiteral("/Morv Tech/Tarnwick TCP/agent/logs/agent.log");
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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

} // namespace tarnwick::agent::test
