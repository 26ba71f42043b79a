#pragma once

// Whether a person is likely at the PC: the time since the last input and whether the session
// is locked.

#include <cstdint>
#include <functional>
#include <optional>

#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr int PRESENCE_IDLE_THRESHOLD_SECONDS = 120;

// Where the two readings come from; tests hand in their own.
struct PresenceSources {
    std::function<std::optional<std::int64_t>()> idle_seconds;
    std::function<std::optional<bool>()> session_locked;
};
PresenceSources system_presence_sources();

// {idle_seconds, idle_threshold_seconds, session_locked, likely_present}. Never throws.
Json get_presence_info(int idle_threshold_seconds = PRESENCE_IDLE_THRESHOLD_SECONDS);
Json get_presence_info(int idle_threshold_seconds, const PresenceSources& sources);

// Whole seconds since the last keyboard or mouse input, or nullopt when unknown.
std::optional<std::int64_t> get_idle_seconds();
// true, false, or nullopt when it cannot be told.
std::optional<bool> is_session_locked();

} // namespace tarnwick::agent
