#pragma once

// Test helpers shared by every suite: a scoped environment variable and whole-file reads and writes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>

namespace tarnwick::test {

// Sets (or, with nullopt, clears) an environment variable and restores the old value at scope end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::nullopt_t) : ScopedEnv(name) { qunsetenv(name); }
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name) { qputenv(name, value); }
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name, QByteArray(value)) {}
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, QByteArray::fromStdString(value)) {}
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : ScopedEnv(name)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : ScopedEnv(name, value ? std::optional<QByteArray>(QByteArray::fromStdString(*value)) : std::nullopt)
    {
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
    explicit ScopedEnv(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}

    const char* name_;
    bool had_;
    QByteArray old_;
};

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Writes the whole file, creating its folder.
inline bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

} // namespace tarnwick::test
