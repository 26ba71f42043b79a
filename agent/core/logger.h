#pragma once

// A structured log that writes one JSON object per line to a rotating file. The agent does not
// install it; its diagnostic log is the shell's.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };
const char* log_level_name(LogLevel level);

// One log record before formatting.
struct LogRecord {
    std::string timestamp; // UTC ISO 8601 followed by "Z"
    LogLevel level = LogLevel::Info;
    std::string logger;
    std::string message;
    std::string module;
    std::string function;
    int line = 0;
    Json extra = Json::object(); // further attributes; keys beginning with "_" are left out
    std::string exception;       // the formatted trace, when the record carries one
};

// The record as one line of JSON text (no line break).
std::string format_json_record(const LogRecord& record);

// A size-bounded file: before a record would take it to `max_bytes` or beyond, the file moves to
// ".1", older files one number up, and the oldest beyond `backups` is dropped.
class RotatingJsonFile {
public:
    RotatingJsonFile(std::filesystem::path path, std::uint64_t max_bytes, int backups);
    void write_line(const std::string& line);
    const std::filesystem::path& path() const { return path_; }

private:
    void rotate();
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int backups_;
};

class JsonLogger {
public:
    // The process-wide logger of that name.
    static JsonLogger& named(const std::string& name);

    const std::string& name() const { return name_; }
    LogLevel level() const;
    void set_level(LogLevel level);
    bool has_handlers() const;
    void add_file(std::unique_ptr<RotatingJsonFile> file);

    void log(LogLevel level, const std::string& message, const Json& extra = Json::object(),
             const std::string& exception = {}, std::source_location where = std::source_location::current());

private:
    explicit JsonLogger(std::string name) : name_(std::move(name)) {}
    std::string name_;
    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::Warning;
    std::vector<std::unique_ptr<RotatingJsonFile>> files_;
};

inline constexpr std::uint64_t JSON_LOG_MAX_BYTES = 5242880;
inline constexpr int JSON_LOG_BACKUPS = 5;

// Prints "Setting up logger at <folder>" and gives the logger "tarnwick" (debug level) the file
// "tarnwick.json.log" in that folder; a logger that already has its file is returned unchanged.
JsonLogger& setup_logger(const std::filesystem::path& folder);

// Makes an uncaught exception a critical record "Uncaught exception" before the process ends.
void install_crash_hook(JsonLogger& logger);
// What the hook writes for one exception.
void log_uncaught_exception(JsonLogger& logger, std::exception_ptr error);

} // namespace tarnwick::agent
