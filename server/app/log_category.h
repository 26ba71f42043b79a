#pragma once

// The one logging category of monitor_app: "tarnwick.monitor.app".

#include <QLoggingCategory>

namespace tarnwick::monitor {

Q_DECLARE_LOGGING_CATEGORY(lc_monitor_app)

} // namespace tarnwick::monitor
