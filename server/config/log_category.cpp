#include "server/config/log_category.h"

namespace tarnwick::monitor {

Q_LOGGING_CATEGORY(lc_monitor_config, "tarnwick.monitor.config")

} // namespace tarnwick::monitor
