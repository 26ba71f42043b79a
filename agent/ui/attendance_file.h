#pragma once

// The attendance file: a SpreadsheetML 2003 workbook (attendance.xls) that grows by one row per
// capture.

#include <QString>

#include <functional>
#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr const char* ATTENDANCE_FILE_NAME = "attendance.xls";
inline constexpr const char* ATTENDANCE_FOLDER_NAME = "TarnwickAttendance";

// The system's line break: CR LF on Windows, LF elsewhere.
std::string platform_line_ending();

// A value as cell text: a text as it is, true and false as True and False, a number in decimal,
// null as ""; with & < > " escaped as entities and the apostrophe as &#x27;.
std::string attendance_cell_text(const Json& value);

// One <Row> line of the columns timestamp, session_name, topic, hostname, surname, initials,
// stunumber, likely_present, idle_seconds, session_locked (a missing key gives an empty cell).
std::string attendance_row(const Json& record);

// A whole new workbook holding the header row and the record's row.
std::string new_attendance_workbook(const Json& record, const std::string& eol);
// `workbook` with the record's row and a line break put in front of every "</Table>".
std::string append_attendance_row(const std::string& workbook, const Json& record, const std::string& eol);

// attendance.xls in TarnwickAttendance on the first of D: and E: that exists, else in
// `working_dir`.
QString attendance_file_path(const std::function<bool(const QString& drive)>& drive_exists, const QString& working_dir);
// The same for this machine and the process's working folder.
QString attendance_file_path();

// Creates the folder and the file, or adds the row to the existing file, replacing it whole.
// Raises std::runtime_error when the folder or the file cannot be read or written.
void write_attendance_record(const QString& path, const Json& record, const std::string& eol = platform_line_ending());

} // namespace tarnwick::agent
