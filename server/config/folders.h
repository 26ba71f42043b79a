#pragma once

// Where the console keeps its database, received files and policy file. Computing a folder
// never creates it: whoever writes there creates it.

#include <QString>

#include <optional>

namespace tarnwick::monitor {

inline constexpr const char* VENDOR_FOLDER = "Morv Tech";
inline constexpr const char* PRODUCT_FOLDER = "Tarnwick TCP";
inline constexpr const char* ROLE_FOLDER = "monitor";

// What the folder rules read from the system, so that each system's rules can be checked anywhere.
struct FolderEnvironment {
    bool windows = false;
    QString home;
    QString local_app_data;  // LOCALAPPDATA
    QString xdg_data_home;   // XDG_DATA_HOME
    QString xdg_config_home; // XDG_CONFIG_HOME

    static FolderEnvironment current();
};

bool is_windows();
// True in the installed build, whose data files sit beside the executable; fixed at build time.
bool packaged_runtime();

QString user_data_root();
QString user_data_root(const FolderEnvironment& env);
QString user_config_root();
QString user_config_root(const FolderEnvironment& env);
QString monitor_data_dir();
QString monitor_data_dir(const FolderEnvironment& env);
QString monitor_config_dir();
QString monitor_config_dir(const FolderEnvironment& env);

// Creates the folder when it is missing and writes and removes a small file in it; the system's
// reason when either fails ("Read-only file system", "Permission denied", ...), else nullopt.
std::optional<QString> data_folder_problem(const QString& folder);

// Installed: the executable's folder. Development: the console's source folder.
QString program_dir();
// Installed: the executable's folder. Development: the parent of the program folder.
QString project_root();

// Installed: the monitor config folder. Development: `config` in the project root.
QString runtime_config_dir(bool packaged, const FolderEnvironment& env, const QString& project_root);

} // namespace tarnwick::monitor
