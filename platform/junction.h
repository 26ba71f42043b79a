#pragma once

// Junctions: Windows folder links that the standard library reports as plain folders. Walks that
// must not leave the folder they were given check every folder entry with this.

#include <filesystem>

namespace tarnwick::platform {

// True for an NTFS junction (a mount-point reparse point); always false where there are none.
bool is_junction(const std::filesystem::path& path);

} // namespace tarnwick::platform
