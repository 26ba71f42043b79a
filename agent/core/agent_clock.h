#pragma once

#include <memory>

namespace tarnwick::agent {

// Time sources of the agent core, injectable so that lock lifetimes and sessions are tested
// without waiting.
class AgentClock {
public:
    virtual ~AgentClock() = default;
    // Seconds since the Unix epoch, fractional.
    virtual double wall_seconds() const = 0;
    // Seconds on a clock that never jumps; only differences mean anything.
    virtual double steady_seconds() const = 0;
};

class SystemAgentClock : public AgentClock {
public:
    double wall_seconds() const override;
    double steady_seconds() const override;
};

// The process-wide system clock.
std::shared_ptr<const AgentClock> system_agent_clock();

} // namespace tarnwick::agent
