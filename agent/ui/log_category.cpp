#include "agent/ui/log_category.h"

namespace tarnwick::agent {

Q_LOGGING_CATEGORY(lc_agent_ui, "tarnwick.agent.ui")

} // namespace tarnwick::agent
