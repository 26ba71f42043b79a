#include "server/ui/dialog_prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace tarnwick::monitor {

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

std::unique_ptr<QMessageBox> make_confirmation_box(QWidget* parent, const Confirmation& question)
{
    const bool cancel = question.buttons == Confirmation::Buttons::yes_cancel;
    const QMessageBox::StandardButton safe = cancel ? QMessageBox::Cancel : QMessageBox::No;
    auto box = std::make_unique<QMessageBox>(question.icon == Confirmation::Icon::warning ? QMessageBox::Warning
                                                                                          : QMessageBox::Question,
                                             q(question.title), q(question.text), QMessageBox::Yes | safe, parent);
    box->setDefaultButton(safe);
    box->setEscapeButton(safe);
    return box;
}

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                              const std::string& text)
{
    return std::make_unique<QMessageBox>(icon, q(title), q(text), QMessageBox::Ok, parent);
}

std::unique_ptr<QInputDialog> make_text_input_dialog(QWidget* parent, const std::string& title,
                                                     const std::string& label, const std::string& initial, bool secret)
{
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(q(title));
    dialog->setLabelText(q(label));
    dialog->setTextValue(q(initial));
    dialog->setTextEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    return dialog;
}

bool MessageBoxPrompter::confirm(const Confirmation& question)
{
    return make_confirmation_box(parent_, question)->exec() == QMessageBox::Yes;
}

std::optional<std::string> MessageBoxPrompter::ask_text(const std::string& title, const std::string& label,
                                                        const std::string& initial, bool secret)
{
    const auto dialog = make_text_input_dialog(parent_, title, label, initial, secret);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog->textValue().toStdString();
}

void MessageBoxPrompter::information(const std::string& title, const std::string& text)
{
    make_message_box(parent_, QMessageBox::Information, title, text)->exec();
}

void MessageBoxPrompter::warning(const std::string& title, const std::string& text)
{
    make_message_box(parent_, QMessageBox::Warning, title, text)->exec();
}

void MessageBoxPrompter::critical(const std::string& title, const std::string& text)
{
    make_message_box(parent_, QMessageBox::Critical, title, text)->exec();
}

std::optional<std::string> DialogFilePicker::choose_folder(const std::string& title, const std::string& start)
{
    const QString folder = QFileDialog::getExistingDirectory(parent_, q(title), q(start));
    if (folder.isEmpty())
        return std::nullopt;
    return folder.toStdString();
}

std::optional<std::string> DialogFilePicker::choose_open_file(const std::string& title, const std::string& filter)
{
    const QString file = QFileDialog::getOpenFileName(parent_, q(title), QString(), q(filter));
    if (file.isEmpty())
        return std::nullopt;
    return file.toStdString();
}

} // namespace tarnwick::monitor
