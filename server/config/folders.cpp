#include "server/config/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

#include "platform/system_kind.h"

namespace tarnwick::monitor {
namespace {

QString join(const QString& base, std::initializer_list<const char*> parts)
{
    QString path = base;
    for (const char* part : parts)
        path += QLatin1Char('/') + QString::fromUtf8(part);
    return QDir::cleanPath(path);
}

QString env_text(const char* name)
{
    return qEnvironmentVariable(name);
}

QString executable_dir()
{
    if (QCoreApplication::instance())
        return QDir::cleanPath(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(QDir::currentPath());
}

} // namespace

FolderEnvironment FolderEnvironment::current()
{
    FolderEnvironment env;
    env.windows = is_windows();
    env.home = QDir::homePath();
    env.local_app_data = QDir::fromNativeSeparators(env_text("LOCALAPPDATA"));
    env.xdg_data_home = env_text("XDG_DATA_HOME");
    env.xdg_config_home = env_text("XDG_CONFIG_HOME");
    return env;
}

bool is_windows()
{
    return platform::running_on_windows();
}

bool packaged_runtime()
{
    return TARNWICK_PACKAGED_BUILD != 0;
}

QString user_data_root(const FolderEnvironment& env)
{
    if (env.windows) {
        if (!env.local_app_data.isEmpty())
            return QDir::cleanPath(env.local_app_data);
        return join(env.home, {"AppData", "Local"});
    }
    if (!env.xdg_data_home.isEmpty())
        return QDir::cleanPath(env.xdg_data_home);
    return join(env.home, {".local", "share"});
}

QString user_config_root(const FolderEnvironment& env)
{
    if (env.windows)
        return user_data_root(env);
    if (!env.xdg_config_home.isEmpty())
        return QDir::cleanPath(env.xdg_config_home);
    return join(env.home, {".config"});
}

QString monitor_data_dir(const FolderEnvironment& env)
{
    return join(user_data_root(env), {VENDOR_FOLDER, PRODUCT_FOLDER, ROLE_FOLDER});
}

QString monitor_config_dir(const FolderEnvironment& env)
{
    return join(user_config_root(env), {VENDOR_FOLDER, PRODUCT_FOLDER, ROLE_FOLDER, "config"});
}

QString user_data_root()
{
    return user_data_root(FolderEnvironment::current());
}
QString user_config_root()
{
    return user_config_root(FolderEnvironment::current());
}
QString monitor_data_dir()
{
    return monitor_data_dir(FolderEnvironment::current());
}
QString monitor_config_dir()
{
    return monitor_config_dir(FolderEnvironment::current());
}

std::optional<QString> data_folder_problem(const QString& folder)
{
    std::error_code ec;
    const std::filesystem::path path(folder.toStdU16String());
    std::filesystem::create_directories(path, ec);
    if (ec)
        return QString::fromLocal8Bit(ec.message());
    if (!std::filesystem::is_directory(path, ec))
        return QString::fromLocal8Bit(std::make_error_code(std::errc::not_a_directory).message());
    // A folder that exists may still refuse writes (read-only, full, no rights).
    QFile probe(QDir(folder).filePath(QStringLiteral(".write-check-%1").arg(QCoreApplication::applicationPid())));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return probe.errorString();
    const bool written = probe.write("ok\n", 3) == 3 && probe.flush();
    const QString reason = probe.errorString();
    probe.close();
    probe.remove();
    if (!written)
        return reason;
    return std::nullopt;
}

QString program_dir()
{
    if (packaged_runtime())
        return executable_dir();
    return QDir::cleanPath(QStringLiteral(TARNWICK_MONITOR_SOURCE_DIR));
}

QString project_root()
{
    if (packaged_runtime())
        return executable_dir();
    return QDir::cleanPath(program_dir() + QStringLiteral("/.."));
}

QString runtime_config_dir(bool packaged, const FolderEnvironment& env, const QString& root)
{
    if (packaged)
        return monitor_config_dir(env);
    return join(root, {"config"});
}

} // namespace tarnwick::monitor
