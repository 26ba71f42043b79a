#pragma once

// Where the system itself lives, so that deletions can refuse it.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

// Whether `path` lies on the drive the system runs from; where there are no drives, on the root
// file system. True when it cannot be told.
bool on_system_drive(const std::filesystem::path& path);

// The system's own folders beyond those its environment names (the Windows, program and data
// folders are read from the environment by the caller); UTF-8.
std::vector<std::string> system_folders();

} // namespace tarnwick::platform
