#include "agent/shell/agent_log.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include <QDir>

#include "agent/shell/agent_paths.h"

namespace tarnwick::agent {

namespace {

// One lock for every log of the process: the size check, the rotation and the append belong together.
std::recursive_mutex& log_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::filesystem::path to_path(const QString& text)
{
    return std::filesystem::path(text.toStdU16String());
}

std::filesystem::path older_file(const std::filesystem::path& log_file, int number)
{
    std::filesystem::path older = log_file;
    older += "." + std::to_string(number);
    return older;
}

} // namespace

AgentLog::AgentLog(std::function<QString()> logs_dir, std::int64_t max_bytes, int backups)
    : logs_dir_(std::move(logs_dir)), max_bytes_(max_bytes), backups_(backups)
{
}

std::string AgentLog::format_entry(const QDateTime& local_time, std::string_view message)
{
    std::string entry = local_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    entry.reserve(entry.size() + message.size() + 2);
    entry += ' ';
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;
        entry += message[i];
    }
    entry += '\n';
    return entry;
}

void AgentLog::write(std::string_view message) const noexcept
{
    try {
        const QString dir = logs_dir_();
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return;
        const std::filesystem::path log_file = to_path(dir) / AGENT_LOG_NAME;

        std::lock_guard guard(log_lock());
        // Stamped under the lock, so entries land in time order.
        const std::string entry = format_entry(QDateTime::currentDateTime(), message);
        std::error_code error;
        // The limit counts a line break as one byte, whatever the platform writes for it.
        const auto size = std::filesystem::file_size(log_file, error);
        if (!error && static_cast<std::int64_t>(size) + static_cast<std::int64_t>(entry.size()) > max_bytes_) {
            for (int n = backups_; n >= 1; --n) {
                const std::filesystem::path source = n == 1 ? log_file : older_file(log_file, n - 1);
                if (std::filesystem::exists(source, error))
                    std::filesystem::rename(source, older_file(log_file, n), error);
            }
        }
        // Text mode: each line break is written in the system's own form.
        std::ofstream out(log_file, std::ios::app);
        if (!out)
            return;
        out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    } catch (...) {
        // The entry is lost; logging must never take its caller down.
    }
}

QString agent_logs_dir()
{
    const QString dir = agent_data_dir() + QStringLiteral("/logs");
    QDir().mkpath(dir);
    return dir;
}

void log_agent(std::string_view message) noexcept
{
    static const AgentLog log([] { return agent_logs_dir(); });
    log.write(message);
}

void log_agent(const QString& message) noexcept
{
    try {
        log_agent(std::string_view(message.toStdString()));
    } catch (...) {
    }
}

void log_agent(const char* message) noexcept
{
    log_agent(std::string_view(message ? message : ""));
}

} // namespace tarnwick::agent
