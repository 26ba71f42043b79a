#pragma once

// The manual attendance prompt: session name, topic and the sheet file the answers go to.

#include <QDialog>
#include <QString>

#include <functional>

#include "server/app/attendance_intake.h"

class QDialogButtonBox;
class QLineEdit;
class QPushButton;

namespace tarnwick::monitor {

class AttendancePromptDialog : public QDialog {
    Q_OBJECT

public:
    AttendancePromptDialog(const QString& default_session_name, const QString& default_save_path,
                           QWidget* parent = nullptr);

    // The fields trimmed; an empty session name reads "Lab Session".
    AttendancePromptParams params() const;

    // Asks for the sheet file, starting at `start`; "" when cancelled. The Browse button uses a
    // save-file dialog unless another chooser is set.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& start)>;
    void set_save_file_chooser(SaveFileChooser chooser);

    QLineEdit* session_name_input;
    QLineEdit* topic_input;
    QLineEdit* save_path_input;
    QPushButton* browse_btn;
    QDialogButtonBox* buttons;

private:
    void browse();

    SaveFileChooser chooser_;
};

} // namespace tarnwick::monitor
