#include "server/ui/log_category.h"

namespace tarnwick::monitor {

Q_LOGGING_CATEGORY(lc_monitor_ui, "tarnwick.monitor.ui")

} // namespace tarnwick::monitor
