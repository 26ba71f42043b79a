#pragma once

#include <QMetaType>
#include <nlohmann/json.hpp>

namespace tarnwick {
// Records keep the order in which their keys were written; the wire format relies on it.
using Json = nlohmann::ordered_json;
} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::Json)
