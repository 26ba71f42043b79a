#include "server/ui/attendance_prompt_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::monitor {

AttendancePromptDialog::AttendancePromptDialog(const QString& default_session_name, const QString& default_save_path,
                                               QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Attendance Prompt"));
    setMinimumWidth(520);

    session_name_input =
        new QLineEdit(default_session_name.isEmpty() ? QStringLiteral("Lab Session") : default_session_name, this);
    topic_input = new QLineEdit(this);
    topic_input->setPlaceholderText(QStringLiteral("Optional"));
    save_path_input = new QLineEdit(default_save_path, this);
    browse_btn = new QPushButton(QStringLiteral("Browse"), this);

    auto* save_row = new QHBoxLayout;
    save_row->setContentsMargins(0, 0, 0, 0);
    save_row->addWidget(save_path_input, 1);
    save_row->addWidget(browse_btn);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Session name:"), session_name_input);
    form->addRow(QStringLiteral("Topic:"), topic_input);
    form->addRow(QStringLiteral("Save file:"), save_row);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse_btn, &QPushButton::clicked, this, &AttendancePromptDialog::browse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    chooser_ = [](QWidget* owner, const QString& start) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Save Attendance"), start,
                                            QStringLiteral("Brindlemark Attendance CSV (*.csv);;All Files (*)"));
    };
}

AttendancePromptParams AttendancePromptDialog::params() const
{
    const QString name = session_name_input->text().trimmed();
    return {name.isEmpty() ? QStringLiteral("Lab Session") : name, topic_input->text().trimmed(),
            save_path_input->text().trimmed()};
}

void AttendancePromptDialog::set_save_file_chooser(SaveFileChooser chooser)
{
    chooser_ = std::move(chooser);
}

void AttendancePromptDialog::browse()
{
    QString start = save_path_input->text().trimmed();
    if (start.isEmpty())
        start = QStringLiteral("Tarnwick_Attendance.csv");
    const QString chosen = chooser_(this, start);
    if (!chosen.isEmpty())
        save_path_input->setText(chosen);
}

} // namespace tarnwick::monitor
