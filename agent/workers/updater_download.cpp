#include "agent/workers/updater_download.h"

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tarnwick::agent {

InstallerDownload::InstallerDownload(const QString& temp_root, const std::string& file_name)
{
    // A fresh folder with a random name, readable by its owner only, so that nobody can plant a
    // file or link where the installer will be written.
    QTemporaryDir dir(QDir(temp_root).filePath(QStringLiteral("tarnwick-update-XXXXXX")));
    if (!dir.isValid())
        throw std::runtime_error("Could not create a folder for the update download: " +
                                 dir.errorString().toStdString());
    dir.setAutoRemove(false);
    folder_ = dir.path();
    final_path_ = QDir(folder_).filePath(QString::fromStdString(file_name));
    part_path_ = final_path_ + QStringLiteral(".part");
    file_.setFileName(part_path_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const std::string reason = file_.errorString().toStdString();
        QDir(folder_).removeRecursively();
        throw std::runtime_error("Could not create the update download file: " + reason);
    }
}

InstallerDownload::~InstallerDownload()
{
    if (file_.isOpen())
        file_.close();
    if (!keep_)
        QDir(folder_).removeRecursively();
}

std::string InstallerDownload::final_path_text() const
{
    return QDir::toNativeSeparators(final_path_).toStdString();
}

std::optional<std::string> InstallerDownload::write(const QByteArray& chunk, std::int64_t announced)
{
    if (announced > 0 && received_ + chunk.size() > announced)
        return "Installer download is larger than announced: expected " + std::to_string(announced) +
               " bytes, received more than that";
    if (file_.write(chunk) != chunk.size())
        return "Could not write the update download: " + file_.errorString().toStdString();
    digest_.update(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    received_ += chunk.size();
    return std::nullopt;
}

std::string InstallerDownload::hex_digest()
{
    return digest_.hex_digest();
}

void InstallerDownload::finish()
{
    if (!file_.flush())
        throw std::runtime_error("Could not write the update download: " + file_.errorString().toStdString());
    file_.close();
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(part_path_.toStdU16String()),
                            std::filesystem::path(final_path_.toStdU16String()), ec);
    if (ec)
        throw std::runtime_error("Could not move the update download into place: " + ec.message());
    // Where files carry an execute bit, the verified installer needs it to be started; only its owner gets it.
    QFile::setPermissions(final_path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace tarnwick::agent
