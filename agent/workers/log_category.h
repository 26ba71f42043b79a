#pragma once

// The one logging category of agent_workers: "tarnwick.agent.workers".

#include <QLoggingCategory>

namespace tarnwick::agent {

Q_DECLARE_LOGGING_CATEGORY(lc_agent_workers)

} // namespace tarnwick::agent
