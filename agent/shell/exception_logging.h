#pragma once

// Unhandled errors of every thread end up in the agent's log with their trace.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::agent {

// Installs the process-wide hooks: an error that escapes to std::terminate (the main program or a
// plain thread) is logged before the default report runs; an error that escapes a thread started
// through platform::start_thread is logged and ends only that thread; and Qt's warnings, critical
// and fatal messages are logged before they reach the previous message handler.
void install_exception_logging();

// "type: text" of the error, without a call chain.
std::string describe_exception(const std::exception_ptr& error);

// Writes "Unhandled exception", the error and the call chain of the place that caught it: an error
// of the main program or of the event loop.
void log_unhandled_exception(const std::exception_ptr& error) noexcept;

// log_unhandled_exception, and the same entry on the error stream.
void report_unhandled_exception(const std::exception_ptr& error) noexcept;

// Writes "Unhandled thread exception in <name>", the error and the call chain.
void log_thread_exception(std::string_view thread_name, const std::exception_ptr& error) noexcept;

// Names the calling thread, for the system (cut to what it allows) and in full for the log.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Runs the body of a Qt worker thread: an error that escapes it is logged as unhandled and reported
// on the error stream. True when the body returned normally.
bool run_logging_unhandled(const std::function<void()>& body) noexcept;

} // namespace tarnwick::agent
