#pragma once

// The console's crash log: failures that nothing else handled, appended to crash.log in the
// monitor data folder with their trace, so that a report from a lab PC says what went wrong.

#include <QString>

#include <exception>
#include <string>
#include <vector>

namespace tarnwick::monitor {

inline constexpr const char* CRASH_LOG_NAME = "crash.log";

void set_crash_log_path(const QString& path);
QString crash_log_path();

// Appends the entry "Traceback:", the trace indented, the failure's type and message, the call
// chain beneath them when there is one, then one empty line. Never throws.
void log_crash(const std::string& type, const std::string& value, const std::string& trace,
               const std::vector<std::string>& call_chain = {}) noexcept;

// Logs the failure being handled with the call chain of the place that caught it, and prints the
// same entry on the error stream; `where` says what was running.
void report_failure(const std::exception_ptr& failure, const std::string& where) noexcept;

// A failure that reaches std::terminate is logged before the default handling ends the program.
void install_terminate_hook();

} // namespace tarnwick::monitor
