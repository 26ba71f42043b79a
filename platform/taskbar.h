#pragma once

// Keeping a top-level window off the taskbar.

#include <cstdint>

namespace tarnwick::platform {

// Marks the native top-level window (a window handle on Windows, an X11 window id elsewhere) as
// one the taskbar does not list. Raises std::runtime_error when that cannot be done.
void keep_window_off_taskbar(std::uintptr_t native_window);

} // namespace tarnwick::platform
