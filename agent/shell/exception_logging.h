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

// "type: text" of the error, then the stack where one can be captured.
std::string describe_exception(const std::exception_ptr& error, bool with_stack = false);

// Writes "Unhandled exception" and the trace: an error of the main program or of the event loop.
void log_unhandled_exception(const std::exception_ptr& error, bool with_stack = false) noexcept;

// Writes "Unhandled thread exception in <name>" and the trace.
void log_thread_exception(std::string_view thread_name, const std::exception_ptr& error,
                          bool with_stack = false) noexcept;

// Names the calling thread, for the system (cut to what it allows) and in full for the log.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Runs the body of a Qt worker thread: an error that escapes it is logged as unhandled and reported
// on the error stream. True when the body returned normally.
bool run_logging_unhandled(const std::function<void()>& body) noexcept;

} // namespace tarnwick::agent
