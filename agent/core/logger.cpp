#include "agent/core/logger.h"

#include <QDateTime>
#include <QString>

#include <iostream>
#include <system_error>

#include "protocol/json_text.h"

namespace tarnwick::agent {

namespace fs = std::filesystem;

const char* log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Critical:
        return "CRITICAL";
    }
    return "INFO";
}

std::string format_json_record(const LogRecord& record)
{
    Json doc = Json::object();
    doc["timestamp"] = record.timestamp;
    doc["level"] = log_level_name(record.level);
    doc["logger"] = record.logger;
    doc["message"] = record.message;
    doc["module"] = record.module;
    doc["function"] = record.function;
    doc["line"] = record.line;
    if (record.extra.is_object())
        for (auto it = record.extra.begin(); it != record.extra.end(); ++it)
            if (!it.key().empty() && it.key()[0] != '_' && !doc.contains(it.key()))
                doc[it.key()] = it.value();
    if (!record.exception.empty())
        doc["exception"] = record.exception;
    return protocol::to_spaced_text(doc);
}

RotatingJsonFile::RotatingJsonFile(fs::path path, std::uint64_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups)
{
}

void RotatingJsonFile::rotate()
{
    std::error_code ec;
    for (int n = backups_; n >= 1; --n) {
        fs::path source = path_;
        if (n > 1)
            source += "." + std::to_string(n - 1);
        fs::path target = path_;
        target += "." + std::to_string(n);
        if (fs::exists(source, ec)) {
            fs::remove(target, ec);
            fs::rename(source, target, ec);
        }
    }
    if (backups_ <= 0)
        fs::remove(path_, ec);
}

void RotatingJsonFile::write_line(const std::string& line)
{
    const std::string entry = line + "\n";
    std::error_code ec;
    const std::uint64_t size = fs::exists(path_, ec) ? fs::file_size(path_, ec) : 0;
    if (max_bytes_ > 0 && size > 0 && size + entry.size() >= max_bytes_)
        rotate();
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << entry;
}

JsonLogger& JsonLogger::named(const std::string& name)
{
    static std::mutex registry_mutex;
    // Never destroyed, so the crash hook can still log while the process ends.
    static auto* registry = new std::map<std::string, std::unique_ptr<JsonLogger>>();
    std::lock_guard<std::mutex> guard(registry_mutex);
    auto& slot = (*registry)[name];
    if (!slot)
        slot.reset(new JsonLogger(name));
    return *slot;
}

LogLevel JsonLogger::level() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return level_;
}

void JsonLogger::set_level(LogLevel level)
{
    std::lock_guard<std::mutex> guard(mutex_);
    level_ = level;
}

bool JsonLogger::has_handlers() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return !files_.empty();
}

void JsonLogger::add_file(std::unique_ptr<RotatingJsonFile> file)
{
    std::lock_guard<std::mutex> guard(mutex_);
    files_.push_back(std::move(file));
}

void JsonLogger::log(LogLevel level, const std::string& message, const Json& extra, const std::string& exception,
                     std::source_location where)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (static_cast<int>(level) < static_cast<int>(level_) || files_.empty())
        return;
    LogRecord record;
    record.timestamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "Z";
    record.level = level;
    record.logger = name_;
    record.message = message;
    record.module = fs::path(where.file_name()).stem().string();
    record.function = where.function_name();
    record.line = static_cast<int>(where.line());
    record.extra = extra;
    record.exception = exception;
    const std::string line = format_json_record(record);
    for (auto& file : files_) {
        try {
            file->write_line(line);
        } catch (...) {
        }
    }
}

JsonLogger& setup_logger(const fs::path& folder)
{
    std::cout << "Setting up logger at " << folder.string() << std::endl;
    JsonLogger& logger = JsonLogger::named("tarnwick");
    if (logger.has_handlers())
        return logger;
    std::error_code ec;
    fs::create_directories(folder, ec);
    logger.set_level(LogLevel::Debug);
    logger.add_file(
        std::make_unique<RotatingJsonFile>(folder / "tarnwick.json.log", JSON_LOG_MAX_BYTES, JSON_LOG_BACKUPS));
    return logger;
}

void log_uncaught_exception(JsonLogger& logger, std::exception_ptr error)
{
    std::string trace = "unknown exception";
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        trace = std::string("std::exception: ") + e.what();
    } catch (...) {
    }
    logger.log(LogLevel::Critical, "Uncaught exception", Json::object(), trace);
}

namespace {
JsonLogger* crash_logger = nullptr;
std::terminate_handler previous_terminate = nullptr;
} // namespace

void install_crash_hook(JsonLogger& logger)
{
    crash_logger = &logger;
    std::terminate_handler previous = std::set_terminate([] {
        if (crash_logger && std::current_exception())
            log_uncaught_exception(*crash_logger, std::current_exception());
        if (previous_terminate)
            previous_terminate();
        std::abort();
    });
    if (!previous_terminate)
        previous_terminate = previous;
}

} // namespace tarnwick::agent
