#pragma once

#include <QMetaType>

// No implicit conversions out of a record: values are read through checked accessors, and Qt's
// metatype checks would otherwise try to convert a record into every streamable type (with the
// Windows headers in scope that includes incomplete ones, which fails to compile).
#ifndef JSON_USE_IMPLICIT_CONVERSIONS
#define JSON_USE_IMPLICIT_CONVERSIONS 0
#endif
#include <nlohmann/json.hpp>

namespace tarnwick {
// Records keep the order in which their keys were written; the wire format relies on it.
using Json = nlohmann::ordered_json;
} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::Json)
