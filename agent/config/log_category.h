#pragma once

// The one logging category of agent_config: "tarnwick.agent.config".

#include <QLoggingCategory>

namespace tarnwick::agent {

Q_DECLARE_LOGGING_CATEGORY(lc_agent_config)

} // namespace tarnwick::agent
