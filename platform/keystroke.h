#pragma once

// Synthetic keyboard input for the window that has the user's focus.

namespace tarnwick::platform {

// Presses and releases Ctrl+W as if typed, so that the browser in front closes its current tab.
// Throws std::runtime_error with the reason when the keystroke could not be sent (no display,
// no input extension, input blocked).
void send_close_tab_keystroke();

} // namespace tarnwick::platform
