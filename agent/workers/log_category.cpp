#include "agent/workers/log_category.h"

namespace tarnwick::agent {

Q_LOGGING_CATEGORY(lc_agent_workers, "tarnwick.agent.workers")

} // namespace tarnwick::agent
