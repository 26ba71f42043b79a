#pragma once

// The one logging category of agent_shell: "tarnwick.agent.shell".

#include <QLoggingCategory>

namespace tarnwick::agent {

Q_DECLARE_LOGGING_CATEGORY(lc_agent_shell)

} // namespace tarnwick::agent
