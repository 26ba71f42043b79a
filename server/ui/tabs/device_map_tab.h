#pragma once

// The "Labs" page: the live map of the lab PCs with its filters, counts, incidents and quick
// actions. A passive view: the main window fills the device list, computes every count and acts on
// the signals; the tab knows a PC only by the name its item carries.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "protocol/json.h"

class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabBar;

namespace tarnwick::monitor {

class DeviceMapTab : public QWidget {
    Q_OBJECT

public:
    explicit DeviceMapTab(QWidget* parent = nullptr);

    void set_labs(const QStringList& labs);
    QString selected_lab() const;
    QString selected_status() const;
    QString search_text() const;
    void set_device_summary(long long total, long long visible, long long online, long long incidents,
                            long long labs = 0, long long locked = 0, long long sessions = 0, long long present = 0,
                            long long away = 0, long long active = 0, long long config_ok = 0,
                            long long config_different = 0, long long config_unknown = 0);
    // Incident rows (objects with `device`, `level`, `text`, `detail`, `time`), shown in order.
    void set_incidents(const Json& rows);
    void set_status_filter(const QString& key);
    void toggle_status_filter(const QString& key, bool checked);
    void clear_filters();
    void update_selected_summary();
    void set_icon_mode();
    void set_list_mode();
    void show_context_menu(const QPoint& position);
    // Lays the grids out for the current width; runs on every resize.
    void reflow();

    QLabel* page_title;
    QLabel* page_subtitle;
    QLabel* device_summary;
    QFrame* group_box;
    QTabBar* lab_tabs;
    QComboBox* lab_filter;
    QLineEdit* device_search;
    QComboBox* status_filter;
    QPushButton* clear_filters_btn;
    QPushButton* refresh_btn;
    QPushButton* scan_btn;
    QPushButton* select_all_btn;
    QMap<QString, QPushButton*> count_buttons;
    QGroupBox* incident_group;
    QListWidget* incident_list;
    QListWidget* device_list;
    QLabel* empty_state;
    QGroupBox* actions_group;
    QLabel* selected_summary;
    QPushButton* push_config_btn;
    QPushButton* start_session_btn;
    QPushButton* end_session_btn;
    QPushButton* ack_incident_btn;
    QPushButton* blkscrn_btn;
    QPushButton* unlockscrn_btn;
    QPushButton* file_collection_btn;
    QPushButton* request_files_btn;
    QPushButton* reboot_btn;
    QPushButton* shutdown_btn;

signals:
    void block_screen_requested();
    void unlock_screen_requested();
    void push_config_requested();
    void start_session_requested();
    void end_session_requested();
    void acknowledge_incident_requested();
    void device_filter_changed();
    void device_view_requested(const QString& pc_name);
    void file_collection_requested();
    void request_files_requested();
    void reboot_requested();
    void shutdown_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void on_lab_tab_changed();
    void on_status_filter_changed();
    void on_incident_clicked(QListWidgetItem* item);
    void on_device_double_clicked(QListWidgetItem* item);
    void sync_count_buttons();
    void apply_card_grid();
    QList<QWidget*> quick_action_widgets() const;
    QList<QWidget*> count_button_widgets() const;
    // The column counts for the tab's width and the buttons' current texts.
    int count_columns(int available) const;
    int action_columns(int available) const;
    // After a text change: places the two button grids again when their column count changed.
    void refit_button_grids();

    QGridLayout* tool_grid_;
    QGridLayout* count_grid_;
    QGridLayout* actions_grid_;
    int count_grid_columns_ = 0;
    int actions_grid_columns_ = 0;
};

} // namespace tarnwick::monitor
