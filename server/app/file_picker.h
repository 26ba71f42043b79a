#pragma once

// Folder and file pickers, asked through this so that tests answer from a script instead of a
// modal dialog. Texts are UTF-8.

#include <optional>
#include <string>

namespace tarnwick::monitor {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen folder; nullopt when cancelled.
    virtual std::optional<std::string> choose_folder(const std::string& title, const std::string& start) = 0;
    // One file to open, offered through `filter` ("JSON Files (*.json)"); nullopt when cancelled.
    virtual std::optional<std::string> choose_open_file(const std::string& title, const std::string& filter) = 0;
};

} // namespace tarnwick::monitor
