#pragma once

// The installer on disk while it downloads: a private folder of its own, a ".part" file that is
// always created new (never an existing file, never through a link), the SHA-256 computed while
// writing, renamed to its final name at the end and removed with its folder on any failure.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/crypto.h"

namespace tarnwick::agent {

class InstallerDownload {
public:
    // Makes the private folder under `temp_root` and opens the partial file; raises
    // std::runtime_error when either cannot be made.
    InstallerDownload(const QString& temp_root, const std::string& file_name);
    // Removes the folder and whatever it holds unless keep() was called.
    ~InstallerDownload();
    InstallerDownload(const InstallerDownload&) = delete;
    InstallerDownload& operator=(const InstallerDownload&) = delete;

    QString final_path() const { return final_path_; }
    QString part_path() const { return part_path_; }
    // The final path as the system writes it.
    std::string final_path_text() const;

    // Writes one chunk and adds it to the digest. Refuses (nothing written) a chunk that would take
    // the file past an announced length (`announced` > 0); returns the error text of a refusal or a
    // failed write.
    std::optional<std::string> write(const QByteArray& chunk, std::int64_t announced);
    std::int64_t received() const { return received_; }
    // Lower-case hex; ends the digest.
    std::string hex_digest();

    // Closes the partial file and moves it to the final path; raises on failure.
    void finish();
    // Leaves the folder and the installer in place.
    void keep() { keep_ = true; }

private:
    QString folder_;
    QString final_path_;
    QString part_path_;
    QFile file_;
    platform::Sha256 digest_;
    std::int64_t received_ = 0;
    bool keep_ = false;
};

} // namespace tarnwick::agent
