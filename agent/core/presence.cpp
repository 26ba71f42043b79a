#include "agent/core/presence.h"

#include "platform/idle_time.h"
#include "platform/session_lock.h"

namespace tarnwick::agent {

std::optional<std::int64_t> get_idle_seconds()
{
    try {
        std::optional<std::uint64_t> ms = platform::idle_milliseconds();
        if (!ms)
            return std::nullopt;
        return static_cast<std::int64_t>(*ms / 1000);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<bool> is_session_locked()
{
    try {
        return platform::session_locked();
    } catch (...) {
        return std::nullopt;
    }
}

PresenceSources system_presence_sources()
{
    return {&get_idle_seconds, &is_session_locked};
}

Json get_presence_info(int idle_threshold_seconds)
{
    return get_presence_info(idle_threshold_seconds, {});
}

Json get_presence_info(int idle_threshold_seconds, const PresenceSources& sources)
{
    std::optional<std::int64_t> idle;
    std::optional<bool> locked;
    try {
        idle = sources.idle_seconds ? sources.idle_seconds() : get_idle_seconds();
    } catch (...) {
        idle.reset();
    }
    try {
        locked = sources.session_locked ? sources.session_locked() : is_session_locked();
    } catch (...) {
        locked.reset();
    }
    Json record = Json::object();
    record["idle_seconds"] = idle ? Json(*idle) : Json(nullptr);
    record["idle_threshold_seconds"] = idle_threshold_seconds;
    record["session_locked"] = locked ? Json(*locked) : Json(nullptr);
    // An unknown lock state counts as unlocked; an unknown idle time never counts as present.
    record["likely_present"] = idle.has_value() && *idle <= idle_threshold_seconds && !(locked && *locked);
    return record;
}

} // namespace tarnwick::agent
