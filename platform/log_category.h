#pragma once

// The one logging category of platform: "tarnwick.platform".

#include <QLoggingCategory>

namespace tarnwick::platform {

Q_DECLARE_LOGGING_CATEGORY(lc_platform)

} // namespace tarnwick::platform
