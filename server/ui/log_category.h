#pragma once

// The one logging category of monitor_ui: "tarnwick.monitor.ui".

#include <QLoggingCategory>

namespace tarnwick::monitor {

Q_DECLARE_LOGGING_CATEGORY(lc_monitor_ui)

} // namespace tarnwick::monitor
