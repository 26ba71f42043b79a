#include "server/ui/block_screen_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "server/app/command_actions.h"

namespace tarnwick::monitor {

BlockScreenDialog::BlockScreenDialog(const QString& target_label, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Block Screen - ") + target_label);
    setModal(true);
    setMinimumWidth(420);

    title_input = new QLineEdit(QString::fromUtf8(DEFAULT_LOCK_TITLE), this);
    message_input = new QPlainTextEdit(QString::fromUtf8(DEFAULT_LOCK_MESSAGE), this);
    message_input->setFixedHeight(90);
    password_required_box = new QCheckBox(QStringLiteral("Require password to unlock"), this);
    password_input = new QLineEdit(this);
    password_input->setEchoMode(QLineEdit::Password);
    password_input->setPlaceholderText(QStringLiteral("Password required on target PC"));
    password_input->setEnabled(false);
    connect(password_required_box, &QCheckBox::toggled, password_input, &QLineEdit::setEnabled);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Title:"), title_input);
    form->addRow(QStringLiteral("Message:"), message_input);
    form->addRow(password_required_box);
    form->addRow(QStringLiteral("Password:"), password_input);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

Json BlockScreenDialog::params() const
{
    return lock_parameters(title_input->text().toStdString(), message_input->toPlainText().toStdString(),
                           password_required_box->isChecked(), password_input->text().toStdString());
}

} // namespace tarnwick::monitor
