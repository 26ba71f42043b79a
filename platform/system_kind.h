#pragma once

// Which family of system this program was built for, for the rules that differ by system and are
// tested on every one (command forms, folder layouts).

namespace tarnwick::platform {

bool running_on_windows();

} // namespace tarnwick::platform
