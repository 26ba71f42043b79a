#include "agent/core/log_category.h"

namespace tarnwick::agent {

Q_LOGGING_CATEGORY(lc_agent_core, "tarnwick.agent.core")

} // namespace tarnwick::agent
