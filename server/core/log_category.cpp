#include "server/core/log_category.h"

namespace tarnwick::monitor {

Q_LOGGING_CATEGORY(lc_monitor_core, "tarnwick.monitor.core")

} // namespace tarnwick::monitor
