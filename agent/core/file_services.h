#pragma once

// The machine services behind the controller's file commands, replaceable by fakes. An empty
// member means the system's own.

#include <QImage>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/processes.h"

namespace tarnwick::agent {

struct FileServices {
    // The primary screen; raises std::runtime_error with the reason when it cannot be captured.
    std::function<QImage()> capture_screen;
    // Running processes, their open files and their termination (null: the live processes).
    platform::ProcessControl* processes = nullptr;
    // Empties the Recycle Bin of every drive; raises std::runtime_error with the reason.
    std::function<void()> empty_recycle_bin;
    // The agent's password check (entered text, stored value); unset: the installation's own.
    std::function<bool(const std::string& entered, const std::string& stored)> verify_password;
    // How long the screen stream really pauses for a requested interval (tests shorten it).
    std::function<std::chrono::milliseconds(std::chrono::milliseconds requested)> stream_pause;
    // Whether an absolute path lies on the system drive (unset: the platform's own rule).
    std::function<bool(const QString& absolute_path)> on_system_drive;
    // Removes one file, link or empty folder; false with `error` set when it cannot (unset: the
    // file system's own removal).
    std::function<bool(const QString& path, std::string& error)> remove_entry;
    // Starts a named thread (unset: platform::start_thread); throws std::system_error when none
    // can be created.
    std::function<std::thread(std::string name, std::function<void()> body)> start_thread;
    // Whether a folder entry is a junction, never to be entered by a walk (unset: the platform's).
    std::function<bool(const std::filesystem::path& path)> is_junction;
    // Called once a file from disk has been hashed, before it is checked for changes (tests
    // change the file here).
    std::function<void(const std::string& path)> after_hashing;
};

// An input/output failure of a file transfer or a file operation; what() is the text reported.
class FileIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tarnwick::agent
