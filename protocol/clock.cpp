#include "protocol/clock.h"

#include <chrono>

namespace tarnwick::protocol {

double SystemClock::wall_seconds() const
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::steady_seconds() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const Clock> system_clock()
{
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

} // namespace tarnwick::protocol
