#include "platform/log_category.h"

namespace tarnwick::platform {

Q_LOGGING_CATEGORY(lc_platform, "tarnwick.platform")

} // namespace tarnwick::platform
