#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::protocol {

// Length of the well-formed UTF-8 sequence at s[0..n) and its code point; 0 when the bytes there
// are not well formed (overlong forms, surrogates and values past U+10FFFF included).
inline std::size_t utf8_sequence(const unsigned char* s, std::size_t n, unsigned& cp)
{
    const unsigned char c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF && n >= 2 && (s[1] & 0xC0) == 0x80) {
        cp = ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
        cp = ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        return (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0 : 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && n >= 4 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 && (s[3] & 0xC0) == 0x80) {
        cp = ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        return (cp < 0x10000 || cp > 0x10FFFF) ? 0 : 4;
    }
    return 0;
}

// The well-formed sequences of `bytes`, every other byte dropped.
inline std::string drop_invalid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned cp = 0;
        const std::size_t len = utf8_sequence(p + i, bytes.size() - i, cp);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}

} // namespace tarnwick::protocol
