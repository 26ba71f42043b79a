#pragma once

// The calling thread's chain of calls as text, for the entries of failures that nothing handled.

#include <string>
#include <vector>

namespace tarnwick::platform {

// Enough to reach from a handler down to the event loop, short enough to keep a log entry readable.
inline constexpr int MAX_CALL_CHAIN_FRAMES = 64;

// One line per frame, innermost first: the module, the function where the system can name it, the
// offset and the address. The capture's own frames and `skip` more frames of the caller are left
// out; at most `max_frames` lines (bounded by MAX_CALL_CHAIN_FRAMES). Empty when the system cannot
// walk the stack. Names of a program's own functions need its symbols exported (ENABLE_EXPORTS).
std::vector<std::string> capture_call_chain(int skip = 0, int max_frames = MAX_CALL_CHAIN_FRAMES);

} // namespace tarnwick::platform
