#pragma once

// Attendance prompts sent to the lab PCs and the rows that come back: duplicate suppression, the
// choice of the sheet file and the sheet metadata and row handed to the sheet writer.

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json.h"
#include "server/app/console_services.h"
#include "server/config/attendance_sheet.h"

namespace tarnwick::monitor {

class MonitorStore;
class SessionAuthority;

inline constexpr const char* ATTENDANCE_SAVE_DIR_KEY = "attendance/save_dir";
inline constexpr const char* ATTENDANCE_SAVE_PATH_KEY = "attendance/save_path";

// What the attendance prompt dialog returns.
struct AttendancePromptParams {
    QString session_name;
    QString topic;
    QString save_path;
};

// The window's side of attendance: the map's selection and lab, the sessions page's name field
// and the prompt dialog.
class AttendanceHost {
public:
    virtual ~AttendanceHost() = default;
    virtual std::vector<std::string> selected_pcs() const = 0;
    // The map's selected lab, "" for all labs.
    virtual QString selected_lab() const = 0;
    virtual QString session_page_name() const = 0;
    // The prompt dialog; nullopt when cancelled.
    virtual std::optional<AttendancePromptParams> prompt_attendance(const QString& default_session_name,
                                                                    const QString& default_save_path) = 0;
};

// Letters and digits kept, blanks, "-" and "_" as one "_", the rest dropped; "Session" when
// nothing is left.
QString safe_filename_part(const QString& value);
// "Attendance_<safe name>_<day>_<mon>_<HH>H<MM>.csv" in local time.
QString attendance_filename(const QString& session_name, const QDateTime& when);
// `path`, or `default_path` when empty, with the suffix ".csv" (replacing any other).
QString normalize_attendance_save_path(const QString& path, const QString& default_path);

// The attendance entry of one record; `pc_name` is the event's, `now_text` the local time used
// when the record has no timestamp.
Json attendance_entry(const Json& record, const QString& pc_name, const QString& now_text);
// The sheet row of an entry (the sheet writer makes every cell formula-safe).
Json attendance_sheet_row(const Json& entry);
// The ten metadata fields.
Json attendance_sheet_metadata(const QString& session_name, const QString& topic, const QString& group,
                               const QString& date, const QString& time_range);

class AttendanceIntake {
public:
    // `home_dir` and `working_dir` default to the user's home and the current folder.
    AttendanceIntake(CommandSink& sink, Prompter& prompter, ActivityLog& log, const Clock& clock, MonitorStore& store,
                     const SessionAuthority& sessions, AttendanceHost& host, std::function<QString()> id_source = {},
                     QString home_dir = {}, QString working_dir = {});

    void prompt_attendance_for_selected();
    // The session's prompt to those of `pcs` still in the current session.
    void send_session_prompt(const std::vector<std::string>& pcs, const Json& session);
    // True when the entry was written.
    bool save_attendance_event(const Json& data, const std::string& payload);
    void handle_session_submission(const Json& data, const std::string& payload);

    QString attendance_file_path(const std::string& prompt_id, const Json& data) const;
    QString session_attendance_file_path(const Json& session) const;
    QString default_attendance_file_path(const QString& session_name) const;
    QString default_attendance_save_dir() const;
    QString default_attendance_session_name() const;
    QString normalize_attendance_save_path(const QString& path, const QString& session_name) const;
    // Builds the metadata and row and appends them; throws when the sheet cannot be written.
    QString append_attendance_csv(const QString& path, const Json& entry, const std::string& prompt_id,
                                  const Json& data) const;

    QDateTime now() const;
    // Prompt id to {save_path, session_name, topic[, group]}.
    const std::map<std::string, Json>& attendance_prompts() const { return prompts_; }

private:
    using SavedKey = std::tuple<std::string, std::string, std::string, std::string>;
    void remember_save_dir(const QString& sheet_path);

    CommandSink& sink_;
    Prompter& prompter_;
    ActivityLog& log_;
    const Clock& clock_;
    MonitorStore& store_;
    const SessionAuthority& sessions_;
    AttendanceHost& host_;
    std::function<QString()> id_source_;
    QString home_dir_;
    QString working_dir_;
    std::map<std::string, Json> prompts_;
    std::set<SavedKey> saved_keys_;
};

} // namespace tarnwick::monitor
