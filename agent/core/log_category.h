#pragma once

// The one logging category of agent_core: "tarnwick.agent.core".

#include <QLoggingCategory>

namespace tarnwick::agent {

Q_DECLARE_LOGGING_CATEGORY(lc_agent_core)

} // namespace tarnwick::agent
