#include "agent/core/agent_clock.h"

#include <chrono>

namespace tarnwick::agent {

double SystemAgentClock::wall_seconds() const
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemAgentClock::steady_seconds() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const AgentClock> system_agent_clock()
{
    static const auto clock = std::make_shared<const SystemAgentClock>();
    return clock;
}

} // namespace tarnwick::agent
