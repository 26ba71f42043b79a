#pragma once

// The "Settings" page: the monitor preferences on four category pages (General, Appearance,
// Import & Export, Advanced) and the export, import and maintenance requests. A passive form.

#include <QWidget>

#include "protocol/json.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace tarnwick::monitor {

class SettingsTab : public QWidget {
    Q_OBJECT

public:
    explicit SettingsTab(QWidget* parent = nullptr);

    // The monitor preferences read from the form.
    Json values() const;
    // Fills the form; missing or unusable values take their defaults, numbers are clamped.
    void apply_values(const Json& preferences);
    void set_backup_summary(long long labs, long long devices, long long policies);

    QListWidget* categories;
    QStackedWidget* pages;

    QLineEdit* monitor_name_input;
    QSpinBox* default_port_input;
    QSpinBox* scan_timeout_input;
    QSpinBox* offline_timeout_input;
    QComboBox* network_scan_interval;
    QCheckBox* confirm_disruptive;
    QPushButton* save_general_btn;

    QComboBox* theme_combo;
    QComboBox* density_combo;
    QComboBox* device_view_combo;
    QPushButton* apply_appearance_btn;

    QLabel* backup_summary;
    QPushButton* export_connections_btn;
    QPushButton* import_connections_btn;
    QPushButton* export_rules_btn;
    QPushButton* import_rules_btn;

    QPushButton* reset_layout_btn;
    QPushButton* diagnostics_btn;

signals:
    void save_requested(const tarnwick::Json& preferences);
    void connections_export_requested();
    void connections_import_requested();
    void rules_export_requested();
    void rules_import_requested();
    void reset_layout_requested();
    void diagnostics_requested();
};

} // namespace tarnwick::monitor
