#include "server/app/log_category.h"

namespace tarnwick::monitor {

Q_LOGGING_CATEGORY(lc_monitor_app, "tarnwick.monitor.app")

} // namespace tarnwick::monitor
