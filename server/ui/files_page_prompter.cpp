#include "server/ui/files_page_prompter.h"

#include <QFileDialog>

#include "server/ui/delete_files_wizard.h"

namespace tarnwick::monitor {

QString DialogFilesPagePrompter::choose_folder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QStringList DialogFilesPagePrompter::choose_files(QWidget* parent, const QString& title)
{
    return QFileDialog::getOpenFileNames(parent, title);
}

std::optional<Json> DialogFilesPagePrompter::prepare_delete(QWidget* parent, const QString& target_mode)
{
    DeleteFilesWizard wizard(target_mode, parent);
    if (wizard.exec() != QDialog::Accepted)
        return std::nullopt;
    return wizard.params();
}

} // namespace tarnwick::monitor
