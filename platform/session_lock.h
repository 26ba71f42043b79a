#pragma once

// Whether the session's input desktop is locked.

#include <cctype>
#include <optional>
#include <string>

namespace tarnwick::platform {

// true while the session is locked (or the secure desktop or screen saver has the input), false
// while its own desktop has it, nullopt when it cannot be told. Never throws.
std::optional<bool> session_locked();

// The rule behind session_locked(): an input desktop that cannot be opened belongs to another
// session state (locked); an unreadable name tells nothing; any desktop other than "Default"
// means the session's own desktop is not in front.
inline std::optional<bool> locked_from_input_desktop(bool desktop_opened, const std::string& name)
{
    if (!desktop_opened)
        return true;
    if (name.empty())
        return std::nullopt;
    std::string lower;
    for (unsigned char c : name)
        lower += static_cast<char>(std::tolower(c));
    return lower != "default";
}

} // namespace tarnwick::platform
