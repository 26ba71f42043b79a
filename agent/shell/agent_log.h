#pragma once

// The agent's diagnostic log: agent.log in the logs folder of the agent data folder, rotated before
// a write would take it past its limit, with five older files beside it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QDateTime>
#include <QString>

namespace tarnwick::agent {

inline constexpr std::int64_t AGENT_LOG_MAX_BYTES = 5'242'880;
inline constexpr int AGENT_LOG_BACKUPS = 5;
inline constexpr const char* AGENT_LOG_NAME = "agent.log";

// Where a log line goes; shell services take one so tests can capture their lines.
using LogFunction = std::function<void(const std::string&)>;

class AgentLog {
public:
    // `logs_dir` is asked at every write, so the folder follows the data folder in force; an
    // exception from it loses the entry like any other file-system error.
    explicit AgentLog(std::function<QString()> logs_dir, std::int64_t max_bytes = AGENT_LOG_MAX_BYTES,
                      int backups = AGENT_LOG_BACKUPS);

    // Appends one entry; never fails towards its caller.
    void write(std::string_view message) const noexcept;

    // "yyyy-MM-dd HH:mm:ss message\n" with every line break of the message as "\n".
    static std::string format_entry(const QDateTime& local_time, std::string_view message);

private:
    std::function<QString()> logs_dir_;
    std::int64_t max_bytes_;
    int backups_;
};

// The logs folder of the agent data folder (created).
QString agent_logs_dir();

// Appends one entry to the agent's own log; never fails towards its caller.
void log_agent(std::string_view message) noexcept;
void log_agent(const QString& message) noexcept;
void log_agent(const char* message) noexcept;

} // namespace tarnwick::agent
