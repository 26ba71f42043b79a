#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// Longest thread name every system keeps whole (Linux stores 15 bytes and a terminator).
inline constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

// Names the calling thread for debuggers, crash logs and the system's process views. A name longer
// than MAX_THREAD_NAME_BYTES is cut there on Linux; pick names that stay distinct within it.
void set_current_thread_name(std::string_view name);

// The name the system keeps for the calling thread, however it was given; empty when it has none
// or the system cannot tell.
std::string system_thread_name();

} // namespace tarnwick::platform
