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

bool MessageBoxPrompter::confirm(const std::string& title, const std::string& text)
{
    return QMessageBox::question(parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<std::string> MessageBoxPrompter::ask_text(const std::string& title, const std::string& label,
                                                        const std::string& initial, bool secret)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent_, q(title), q(label),
                                               secret ? QLineEdit::Password : QLineEdit::Normal, q(initial), &ok);
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

void MessageBoxPrompter::information(const std::string& title, const std::string& text)
{
    QMessageBox::information(parent_, q(title), q(text));
}

void MessageBoxPrompter::warning(const std::string& title, const std::string& text)
{
    QMessageBox::warning(parent_, q(title), q(text));
}

void MessageBoxPrompter::critical(const std::string& title, const std::string& text)
{
    QMessageBox::critical(parent_, q(title), q(text));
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
