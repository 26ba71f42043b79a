#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace tarnwick::protocol {

// The text styles of the system. Every style escapes characters outside ASCII as \uXXXX
// (surrogate pairs beyond the Basic Multilingual Plane), so every text is pure ASCII.
enum class TextStyle {
    Wire,     // compact: "," and ":" with no blanks
    Spaced,   // ", " and ": " on one line
    Indented, // one member per line, ": " between key and value
};

struct TextOptions {
    TextStyle style = TextStyle::Wire;
    int indent = 2;         // spaces per level, Indented only
    bool sort_keys = false; // canonical text: keys in code point order
};

void append_json_text(std::string& out, const Json& value, const TextOptions& options = {});

// Length of the leading run of `p` that stands in a JSON string as it is: printable ASCII other
// than the quote and the backslash.
std::size_t plain_text_length(const char* p, std::size_t n);
std::string to_json_text(const Json& value, const TextOptions& options = {});

inline std::string to_wire_text(const Json& value)
{
    return to_json_text(value, {});
}
inline std::string to_spaced_text(const Json& value, bool sort_keys = false)
{
    return to_json_text(value, {TextStyle::Spaced, 2, sort_keys});
}
inline std::string to_indented_text(const Json& value, int indent = 2, bool sort_keys = false)
{
    return to_json_text(value, {TextStyle::Indented, indent, sort_keys});
}

// Deepest nesting of arrays and objects accepted from outside.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Parses one JSON value from outside: the whole text is that one value, with JSON white space only
// around it. Rejects a byte-order mark, a NUL byte anywhere, invalid UTF-8, anything after the value
// and nesting deeper than MAX_JSON_DEPTH; every failure is an InvalidMessageError
// "invalid JSON message: ...".
Json parse_json_text(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// The parser's description of why `text` is not JSON, or an empty string when it parses.
std::string json_parse_problem(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

} // namespace tarnwick::protocol
