#pragma once

// The one logging category of monitor_core: "tarnwick.monitor.core".

#include <QLoggingCategory>

namespace tarnwick::monitor {

Q_DECLARE_LOGGING_CATEGORY(lc_monitor_core)

} // namespace tarnwick::monitor
