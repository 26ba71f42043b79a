#include "agent/config/log_category.h"

namespace tarnwick::agent {

Q_LOGGING_CATEGORY(lc_agent_config, "tarnwick.agent.config")

} // namespace tarnwick::agent
