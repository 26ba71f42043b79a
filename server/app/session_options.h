#pragma once

// The session wizard's fields as plain values: the options document built from them, the options
// (from a preset or a policy file) applied back onto them, the PC list filter and the default
// folders. The dialog copies its widgets into a SessionForm and back, so these rules run without
// widgets.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "protocol/json.h"
#include "server/app/session_wizard_rules.h"

namespace tarnwick::monitor {

inline const QString kDefaultLockMessage =
    QStringLiteral("The session has started. Wait for the supervisor before continuing.");

// PC name and lab, in the order the list shows them.
using SessionDevice = std::pair<QString, QString>;

struct SessionForm {
    QString name = QStringLiteral("Lab Session");
    bool range_mode = false;
    int duration = 60;
    QTime start;
    QTime end;
    bool attendance_on = false;
    int attendance_minutes = 0;
    QString mode = kBlockEverythingMode;
    bool start_monitors = true;
    bool tarnwick_enabled = true;
    bool start_locked = false;
    QString lock_title = QStringLiteral("Session Started");
    QString lock_message = kDefaultLockMessage;
    bool password_required = false;
    QString password;
    int countdown = 0;
    QString attendance_dir;
    bool submission_enabled = true;
    bool end_on_submit = true;
    bool lock_on_submit = false;
    QString file_types;
    QString submission_dir;
    // The policy document the session applies.
    Json config = Json{{"AppBlock", Json::object()}, {"BlockType", Json::object()}};
    // The lab filter's data; "" for every lab.
    QString lab_filter;
    std::set<QString> targets;

    SessionFields fields() const;
};

// The session options document of the form; range times are today's, sent in UTC.
Json session_options_document(const SessionForm& form, const QDate& today);

// Lays an options document (or any object with some of its fields) over the form. A non-empty
// `lab` is taken when `offered_labs` holds it; `targets` keep only names in `available`.
void apply_session_options(SessionForm& form, const Json& options, const QString& lab, const QStringList& offered_labs,
                           const std::set<QString>& available);

// Reads a policy file: the document, or the error text for "Could not load config: ".
struct LoadedConfig {
    std::optional<Json> document;
    QString error;
};
LoadedConfig read_policy_file(const QString& path);

// A loaded policy document becomes the config; its BlockType picks the mode and its Session
// object is applied as options that keep the whole document as their config.
void apply_policy_document(SessionForm& form, const Json& document, const QStringList& offered_labs,
                           const std::set<QString>& available);

// Indices of the devices the list shows for a lab filter ("" for all) and a search text.
std::vector<int> visible_device_indices(const std::vector<SessionDevice>& devices, const QString& lab_filter,
                                        const QString& search);
// "PC-01  (Lab A)".
QString device_item_text(const SessionDevice& device);

// The stored folder when not empty, else Documents in `home` (or `working_dir` when there is no
// Documents) followed by "Tarnwick Sessions" and "Attendance" or "Submission".
QString default_session_save_dir(const QString& name, const QString& stored, const QString& home,
                                 const QString& working_dir);

} // namespace tarnwick::monitor
