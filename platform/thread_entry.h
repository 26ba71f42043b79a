#pragma once

// The one way a thread of either program starts: named, and with every error that escapes its body
// caught and reported, so that only that thread ends.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::platform {

// Receives an error that escaped a thread's body, with the thread's name. Runs on that thread.
using ThreadErrorSink = std::function<void(std::string_view thread_name, std::exception_ptr error)>;

// Replaces the process-wide sink; an empty one restores the default, which writes
// "Unhandled thread exception in <name>: <what>" to the error stream. Install it before threads start.
void set_thread_error_sink(ThreadErrorSink sink);

// Runs body on the calling thread as a guarded thread body would: named, errors sent to the sink.
void run_guarded(std::string_view name, const std::function<void()>& body) noexcept;

// Starts a thread running body under run_guarded. Throws std::system_error when the system cannot
// create a thread; the caller decides what that refuses.
std::thread start_thread(std::string name, std::function<void()> body);

// The name given to the calling thread by run_guarded, empty for threads started otherwise.
std::string current_thread_name();

} // namespace tarnwick::platform
