#pragma once

// The one logging category of monitor_config: "tarnwick.monitor.config".

#include <QLoggingCategory>

namespace tarnwick::monitor {

Q_DECLARE_LOGGING_CATEGORY(lc_monitor_config)

} // namespace tarnwick::monitor
