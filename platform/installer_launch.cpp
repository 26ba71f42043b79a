#include "platform/installer_launch.h"

namespace tarnwick::platform {

std::string quote_windows_argument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char ch : argument) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: doubled there, and the quote escaped.
        if (ch == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += ch;
    }
    // Trailing backslashes would escape the closing quote.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += ' ';
        line += quote_windows_argument(argument);
    }
    return line;
}

InstallerLauncher& system_installer_launcher()
{
    static InstallerLauncher launcher;
    return launcher;
}

} // namespace tarnwick::platform
