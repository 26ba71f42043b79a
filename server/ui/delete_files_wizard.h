#pragma once

// The dialog that prepares a remote deletion: where, what, the safety options and, for a real
// deletion, the agent admin PIN. It is accepted only when its request is complete.

#include <QDialog>
#include <QList>
#include <QString>

#include "protocol/json.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarnwick::monitor {

class DeleteFilesWizard : public QDialog {
    Q_OBJECT

public:
    explicit DeleteFilesWizard(const QString& target_mode, QWidget* parent = nullptr);

    // The delete request from the fields at this moment (validates nothing).
    Json params() const;

    QComboBox* where_input;
    QComboBox* drive_input;
    QList<QCheckBox*> folder_boxes; // desktop, downloads, documents, music, pictures, videos
    QCheckBox* recycle_bin_box;
    QLineEdit* custom_path_input;
    QComboBox* what_input;
    QLineEdit* file_name_input;
    QCheckBox* recursive_box;
    QCheckBox* delete_contents_box;
    QCheckBox* dry_run_box;
    QCheckBox* force_close_box;
    QSpinBox* max_items_input;
    QLineEdit* admin_pin_input;
    QLabel* summary_label;
    QDialogButtonBox* buttons;

private:
    void scope_changed();
    void update_summary();
    void try_accept();

    QString target_mode_;
    QFormLayout* form_;
    QWidget* folders_field_;
};

} // namespace tarnwick::monitor
