#pragma once

// Time since the session's last keyboard or mouse input.

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

// Milliseconds since the last input, or nullopt when the system cannot tell (no window system,
// no screen-saver extension, a failed call). Never throws.
std::optional<std::uint64_t> idle_milliseconds();

// Milliseconds from a 32-bit last-input tick to the current tick count, taken modulo 2^32 so the
// result stays right after the 32-bit tick count wraps (every 49.7 days of uptime).
inline std::uint32_t ticks_since(std::uint64_t now_tick, std::uint32_t last_input_tick)
{
    return static_cast<std::uint32_t>(static_cast<std::uint32_t>(now_tick) - last_input_tick);
}

} // namespace tarnwick::platform
