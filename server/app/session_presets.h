#pragma once

// Named session presets kept in the console store under "sessions/presets": a map of preset name
// to {version, name, lab, options}. A preset never holds the unlock password.

#include <QString>
#include <QStringList>

#include "protocol/json.h"

namespace tarnwick::monitor {

class MonitorStore;

inline constexpr const char* SESSION_PRESETS_KEY = "sessions/presets";

// The stored map; a value that is not a JSON object text gives an empty map.
Json load_presets(const MonitorStore& store);
// Writes the whole map, indented by 2 blanks, in its own order.
void save_presets(MonitorStore& store, const Json& presets);

// A preset of the options with the unlock password emptied.
Json make_preset(const QString& name, const QString& lab, const Json& options);

// Preset names sorted without regard to case.
QStringList preset_names(const Json& presets);

// The name "Save Current" proposes: the current preset, else the session name, else "Lab Session".
QString proposed_preset_name(const QString& current_preset, const QString& session_name);

} // namespace tarnwick::monitor
