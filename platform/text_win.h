#pragma once

// Windows text conversions shared by the Win32 implementations of the portable layer.

#include <string>
#include <string_view>

namespace tarnwick::platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring utf8_to_wide(std::string_view text);

// UTF-16 to UTF-8. A negative length reads up to the terminating NUL.
std::string wide_to_utf8(const wchar_t* text, int length = -1);
std::string wide_to_utf8(const std::wstring& text);

// The system's message for a Win32 error code, without the trailing line break.
std::string system_error_text(unsigned long code);

// system_error_text(GetLastError()).
std::string last_error_text();

} // namespace tarnwick::platform
