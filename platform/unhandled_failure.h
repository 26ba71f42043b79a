#pragma once

// The entry both programs write for a failure that nothing handled: what it is, where it was
// running, and the call chain at the point where it was caught.

#include <exception>
#include <string>
#include <vector>

namespace tarnwick::platform {

// A caught failure: its type, readable (demangled) where the compiler can tell, and its message
// (empty for failures that carry none).
struct FailureText {
    std::string type;
    std::string message;
};
FailureText describe_failure(const std::exception_ptr& failure);

// A C++ symbol or type name as people read it; the name itself when the compiler cannot tell.
std::string demangled_name(const std::string& name);

// "type: message", or the type alone when there is no message; trailing white space removed.
std::string failure_line(const FailureText& failure);

struct UnhandledFailure {
    std::string heading; // first line, left out when empty
    std::string place;   // what was running, indented beneath the heading; optional
    FailureText failure;
    std::vector<std::string> call_chain; // innermost first, as capture_call_chain gives it
};

// heading
//   place
// type: message
// Stack (most recent call first):
//   frame
//   ...
// The stack lines appear only with a call chain. No line break at the end: each log ends its
// entries its own way.
std::string format_unhandled_failure(const UnhandledFailure& entry);

} // namespace tarnwick::platform
