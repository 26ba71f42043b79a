#pragma once

// The drop point's rules, free of widgets: extension display and result texts.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "protocol/json.h"

namespace tarnwick::agent {

// A list of texts or one text with commas between the types: each item trimmed, lower-cased and
// given a leading dot; empty items dropped; the order kept.
QStringList normalise_extensions(const Json& extensions);

// "Allowed file types: " and the types joined by ", ", or "Allowed file types: all".
QString allowed_types_text(const QStringList& extensions);

// What a collection or submission result says.
struct DropResult {
    std::int64_t sent = 0;
    std::int64_t skipped = 0;
    QString heading;
    QString detail;
    bool success = false;
};
// `collected`, else `files_sent`, else 0 sent; `skipped`, else 0.
DropResult describe_drop_result(const Json& result);

} // namespace tarnwick::agent
