#pragma once

// The lock dialog: the lock screen's title and message, and an optional unlock password.

#include <QDialog>
#include <QString>

#include "protocol/json.h"

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPlainTextEdit;

namespace tarnwick::monitor {

class BlockScreenDialog : public QDialog {
    Q_OBJECT

public:
    explicit BlockScreenDialog(const QString& target_label, QWidget* parent = nullptr);

    // The `lock_screen` parameters from the fields (without `lock_source`).
    Json params() const;

    QLineEdit* title_input;
    QPlainTextEdit* message_input;
    QCheckBox* password_required_box;
    QLineEdit* password_input;
    QDialogButtonBox* buttons;
};

} // namespace tarnwick::monitor
