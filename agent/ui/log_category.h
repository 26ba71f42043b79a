#pragma once

// The one logging category of agent_ui: "tarnwick.agent.ui".

#include <QLoggingCategory>

namespace tarnwick::agent {

Q_DECLARE_LOGGING_CATEGORY(lc_agent_ui)

} // namespace tarnwick::agent
