#pragma once

// Agent utilities: the admin password hash and check, start at logon, keeping windows off the
// taskbar, the local address and image blobs.

#include <QBuffer>
#include <QByteArray>
#include <QMovie>
#include <QPixmap>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "protocol/json.h"

class QWindow;

namespace tarnwick::agent {

// SHA-256 of the password's UTF-8 bytes followed by the salt, as 64 lower-case hex digits. The
// one-argument form uses the installation's salt from the provisioning file.
std::string hash_password(const std::string& password);
std::string hash_password(const std::string& password, const std::string& salt);

// Checks an entered password (stripped) against a stored value (stripped): an empty stored
// value matches nothing; 64 hex digits are a hash; anything else is compared as plain text.
// Comparisons take the same time wherever the texts differ.
bool verify_password(const std::string& password, const std::string& stored_hash);
bool verify_password(const std::string& password, const std::string& stored_hash, const std::string& salt);
// Outside values: null reads as "", other values by their text.
bool verify_password(const Json& password, const Json& stored_hash);

// The logon entry's command: the program path in double quotes.
std::string start_command(const std::string& program_path);
// Writes or removes the current user's Run entry `app_name` for `app_path` (default: this
// executable). false where the system has none; registry failures are raised.
bool set_start_with_windows(bool enabled, const std::string& app_name = "Tarnwick",
                            const std::optional<std::string>& app_path = std::nullopt);

// Keeps a top-level window that already has its native window off the taskbar. Failures are
// printed, never raised.
void remove_from_taskbar(QWindow* window);

// The local IPv4 address the system would use toward `probe_address` (nothing is sent), else
// "127.0.0.1".
std::string get_ip_address(const std::string& probe_address = "1.1.1.1");

// A null pixmap when the bytes are no image.
QPixmap binary_to_pixmap(const QByteArray& data);

// An animation and the buffer it reads its frames from; both null for empty or invalid data.
// The buffer is declared first so the movie goes before the device it reads.
struct MovieBlob {
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QMovie> movie;
};
MovieBlob binary_to_movie(const QByteArray& data);

// The JSON value of a file; raises protocol::InvalidMessageError or std::runtime_error.
Json load(const std::filesystem::path& file_path);
// The environment variable COMPUTERNAME ("" when unset).
std::string get_hostname();

} // namespace tarnwick::agent
