#pragma once

#include "protocol/clock.h"

namespace tarnwick::agent {

using AgentClock = protocol::Clock;
using SystemAgentClock = protocol::SystemClock;

inline std::shared_ptr<const AgentClock> system_agent_clock()
{
    return protocol::system_clock();
}

} // namespace tarnwick::agent
