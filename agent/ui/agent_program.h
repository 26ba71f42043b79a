#pragma once

// The pieces of the agent program that main wires together: the style sheet and version rules,
// the asset bundle, update event data, the tray icon, the password-protected quit and the
// immediate drop point and attendance prompts. The session submission flow is in
// session_submission.h.

#include <QDialog>
#include <QLineEdit>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

#include "agent/config/sqlite_config_manager.h"
#include "agent/ui/ui_assets.h"
#include "protocol/json.h"

class QApplication;

namespace tarnwick::agent {

class LocalAgentController;
class USTATUSWINDOW;
class UATTENDANCEWINDOW;
class DropPointWindow;

inline constexpr const char* AGENT_CAPABILITIES[] = {
    "usb", "browser", "app", "blockscreen", "sha256_file_transfer", "streamed_collection", "file_ack", "remote_power"};

// The event data of an updater report.
Json signal_data(const Json& report);

// Style sheet text from a (type, data) pair; falls back to styles/default.qss of `program_dir`,
// else the empty text.
QString extract_qss(const UiAsset& asset, const QString& program_dir);

UiAssetBundle build_ui_assets(SQLiteConMan* database, const QString& qss);

// VERSION of `root_dir` when it holds more than blanks, else `stored` when not empty, else
// `fallback`.
QString load_project_version(const QString& root_dir, const QString& stored, const QString& fallback = "dev");

// A dialog titled "Enter Password" with a password-echo input and an "OK" button.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget* parent = nullptr);
    QString get_password() const;
    QLineEdit* input() const { return input_; }

private:
    QLineEdit* input_ = nullptr;
};

// Asks for the admin password; nullopt when the user cancels.
using PasswordPrompt = std::function<std::optional<QString>()>;
// The modal "Password Required" text dialog without a parent.
std::optional<QString> ask_admin_password();

// Asks for the admin password and checks it against the one stored now (the start-up settings
// without a database). False when cancelled or wrong.
bool admin_password_matches(const Json& app_settings, SQLiteConMan* database, const PasswordPrompt& prompt = {});

// Checks the entry against the admin password stored now (the start-up settings without a
// database) and quits the application on a match. True when it asked the application to quit.
bool quit_with_password(const Json& app_settings, SQLiteConMan* database, const PasswordPrompt& prompt = {});

// "Tarnwick Agent " and the version, trailing blanks removed.
QString tray_tool_tip(const QString& version);

// Holds the tray icon and its menu, and hides and deletes both when it goes or is given another.
// main declares it right after the application, so that on every way out, a failed start-up
// included, the icon is gone before the application: an icon still shown while the application
// is torn down crashes the process.
class TrayIconOwner {
public:
    TrayIconOwner() = default;
    ~TrayIconOwner() { reset(); }
    TrayIconOwner(const TrayIconOwner&) = delete;
    TrayIconOwner& operator=(const TrayIconOwner&) = delete;

    void reset(QSystemTrayIcon* tray = nullptr);
    QSystemTrayIcon* get() const { return tray_; }

private:
    QSystemTrayIcon* tray_ = nullptr;
};

// The tray icon with "Show Status", "Hide Status" and "Quit Agent"; null when the system has no
// tray. `quit` runs for "Quit Agent".
QSystemTrayIcon* create_tray_icon(QApplication* application, USTATUSWINDOW* status_window, const Json& app_settings,
                                  const QString& icon_path, const std::function<void()>& quit);

// A monitor's drop point request: collect what the student drops, under the request's rules.
void show_drop_point(DropPointWindow* drop_point, LocalAgentController* controller, const Json& params);
void handle_drop_point_paths(DropPointWindow* drop_point, LocalAgentController* controller, const QStringList& paths,
                             const Json& params);

// Gives the form its prompt and shows it; a form already showing starts over.
void show_attendance_window(UATTENDANCEWINDOW* window, const Json& prompt);

} // namespace tarnwick::agent
