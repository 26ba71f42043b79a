#pragma once

// The "Policies" page: blocked applications, browser keyword rules with their actions and mode,
// the agents' update settings and the two push switches. A passive form: the main window fills
// and reads every widget, creates every row and connects every button.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tarnwick::monitor {

// Pre-filled update addresses; the installation may change them on the form or in a policy.
inline constexpr const char* DEFAULT_UPDATE_MANIFEST_URL = "https://updates.tarnwick-tcp.example/agent/latest.json";
inline constexpr const char* DEFAULT_UPDATE_INSTALLER_URL =
    "https://updates.tarnwick-tcp.example/agent/TarnwickTCPAgentSetup.exe";

inline constexpr int UPDATE_INTERVAL_MIN = 60;
inline constexpr int UPDATE_INTERVAL_MAX = 86400;
inline constexpr int UPDATE_INTERVAL_DEFAULT = 3600;

class ConfigTab : public QWidget {
    Q_OBJECT

public:
    explicit ConfigTab(QWidget* parent = nullptr);

    QListWidget* app_list_widget;
    QPushButton* btn_add_app;

    QComboBox* mode_drop;
    QListWidget* rule_list_widget;
    QPushButton* btn_add_rule;

    QLineEdit* update_version_url_input;
    QLineEdit* update_app_url_input;
    QSpinBox* update_interval_spin;
    QCheckBox* chk_update_enabled;
    QCheckBox* chk_update_auto_install;
    QCheckBox* chk_update_silent;
    QPushButton* btn_push_update_config;
    QPushButton* btn_check_updates;
    QPushButton* btn_install_updates;

    QPushButton* btn_load;
    QPushButton* btn_save;
    QCheckBox* chk_persist_device_db;
    QCheckBox* chk_auto_sync_desired;
    QPushButton* btn_admin_password;
    QPushButton* btn_broadcast;
};

} // namespace tarnwick::monitor
