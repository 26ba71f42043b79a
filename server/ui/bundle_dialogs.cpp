#include "server/ui/bundle_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tarnwick::monitor {
namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

std::optional<std::string> DialogBundlePrompter::open_file(const std::string& title)
{
    const QString path =
        QFileDialog::getOpenFileName(parent_, q(title), QString(), QString::fromLatin1(JSON_FILE_FILTER));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> DialogBundlePrompter::save_file(const std::string& title, const std::string& suggested_name)
{
    const QString path =
        QFileDialog::getSaveFileName(parent_, q(title), q(suggested_name), QString::fromLatin1(JSON_FILE_FILTER));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

MergeChoice DialogBundlePrompter::merge_or_replace(const std::string& title, const std::string& text)
{
    const auto answer = QMessageBox::question(
        parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        return MergeChoice::merge;
    if (answer == QMessageBox::No)
        return MergeChoice::replace;
    return MergeChoice::cancel;
}

} // namespace tarnwick::monitor
