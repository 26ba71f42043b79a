#pragma once

// The "Status content" page: a composer for what the agents' status window shows. It emits a
// validated status content request for the selected agents or for all of them.

#include <QString>
#include <QWidget>

#include "protocol/json.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace tarnwick::monitor {

// What the form holds, independent of the widgets.
struct StatusContentForm {
    QString mode;  // message, timer, summary, minimal
    QString level; // info, warning, critical, success
    QString title;
    QString message;
    int seconds = 0;
    int duration_seconds = 0;
};

// The request: target_mode and mode, title and message when not blank (in every mode), then the
// mode's own fields.
Json status_content_params(const StatusContentForm& form, const QString& target_mode);
// "" for a valid request, else the text that says what is missing.
QString status_content_problem(const Json& request);

class StatusContentTab : public QWidget {
    Q_OBJECT

public:
    explicit StatusContentTab(QWidget* parent = nullptr);

    // The request from the form, without validation.
    Json params(const QString& target_mode) const;

    QComboBox* mode_input;
    QComboBox* level_input;
    QLineEdit* title_input;
    QPlainTextEdit* message_input;
    QSpinBox* seconds_input;
    QSpinBox* duration_input;
    QLabel* duration_hint;
    QPushButton* send_selected_btn;
    QPushButton* send_all_btn;
    QLabel* status_label;

signals:
    void content_requested(const tarnwick::Json& request);

private:
    void apply_mode_rules();
    void send(const QString& target_mode);

    QFormLayout* form_;
};

} // namespace tarnwick::monitor
