#pragma once

// The one logging category of protocol: "tarnwick.protocol".

#include <QLoggingCategory>

namespace tarnwick::protocol {

Q_DECLARE_LOGGING_CATEGORY(lc_protocol)

} // namespace tarnwick::protocol
