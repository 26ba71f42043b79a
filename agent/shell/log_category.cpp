#include "agent/shell/log_category.h"

namespace tarnwick::agent {

Q_LOGGING_CATEGORY(lc_agent_shell, "tarnwick.agent.shell")

} // namespace tarnwick::agent
