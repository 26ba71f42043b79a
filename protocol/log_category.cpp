#include "protocol/log_category.h"

namespace tarnwick::protocol {

Q_LOGGING_CATEGORY(lc_protocol, "tarnwick.protocol")

} // namespace tarnwick::protocol
