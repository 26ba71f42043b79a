#pragma once

// Emptying the Recycle Bin of every drive, without a window, confirmation, progress or sound.

#include <stdexcept>

namespace tarnwick::platform {

class RecycleBinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises RecycleBinError: "SHEmptyRecycleBinW failed with code <n>" when the shell refuses, and
// "Recycle Bin deletion is only available on Windows" on other systems.
void empty_recycle_bin();

} // namespace tarnwick::platform
