#pragma once

// The console's crash log: failures that nothing else handled, appended to crash.log in the
// monitor data folder with their trace, so that a report from a lab PC says what went wrong.

#include <QString>

#include <exception>
#include <string>

namespace tarnwick::monitor {

inline constexpr const char* CRASH_LOG_NAME = "crash.log";

void set_crash_log_path(const QString& path);
QString crash_log_path();

// Appends the trace, the failure's type and message, then one empty line. Never throws.
void log_crash(const std::string& type, const std::string& value, const std::string& trace) noexcept;

// The type and message of a caught failure.
struct FailureText {
    std::string type;
    std::string value;
};
FailureText describe_failure(const std::exception_ptr& failure);

// Logs the failure being handled and prints it on the error stream; `where` says what was running.
void report_failure(const std::exception_ptr& failure, const std::string& where) noexcept;

// A failure that reaches std::terminate is logged before the default handling ends the program.
void install_terminate_hook();

} // namespace tarnwick::monitor
