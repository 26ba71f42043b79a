#pragma once

#include <QString>

#include <array>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr std::array<const char*, 10> METADATA_FIELDS = {"Attendance Session",
                                                                "Brindlemark Format",
                                                                "Module Code",
                                                                "Module",
                                                                "Group",
                                                                "Block",
                                                                "Date",
                                                                "Time",
                                                                "Type",
                                                                "Venue"};

inline constexpr std::array<const char*, 7> BRINDLEMARK_HEADERS = {"studentNumber", "lastName", "initials",  "status",
                                                                   "note",          "markedAt", "scanSource"};

// A cell that a spreadsheet would read as a formula (it starts with "=", "+", "-", "@", a tab or a
// carriage return) gets a leading apostrophe; any other text is returned as it is.
QString sheet_safe_text(const QString& text);

// Appends one attendance row to a Brindlemark CSV sheet (UTF-8, CR LF rows). A new or empty
// file first gets the byte order mark, the ten metadata rows, an empty row and the header; later
// calls ignore their metadata. Every value, metadata and row alike and whoever typed it, is made
// formula-safe. Creates missing folders. Throws std::runtime_error when the folder or file cannot
// be written. Returns the path.
QString append_brindlemark_attendance(const QString& path, const Json& metadata, const Json& row);

} // namespace tarnwick::monitor
