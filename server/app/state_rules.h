#pragma once

// Readings of an agent state document that several pages share: the on/off word of a flag, which
// key says whether a monitor is on, and how a session is named.

#include <QString>

#include "protocol/json.h"

namespace tarnwick::monitor {

// "On" for true, "Off" for false, "-" for anything else (missing, null, a number, a text).
QString on_off_word(const Json& value);

// The application monitor's flag: `app_monitor_enabled` whenever that key is present, else
// `app_monitor`; null when neither is.
const Json& app_monitor_value(const Json& state);
// The browser monitor's flag: `browser_monitor_enabled` whenever present, else `browser_monitor`.
const Json& browser_monitor_value(const Json& state);

// The state's `session` is an object whose `active` is truthy.
bool session_active(const Json& state);

// A session's `session_name`, else its `name`, else "Session".
QString session_display_name(const Json& session);

} // namespace tarnwick::monitor
