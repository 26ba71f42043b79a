#include "protocol/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "protocol/errors.h"
#include "protocol/utf8.h"

namespace tarnwick::protocol {
namespace {

const char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit)
{
    char buf[6] = {'\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(buf, 6);
}

// Eight bytes at a time: a lane is flagged when its byte is below 0x20, 0x7F or above, a quote
// or a backslash.
inline std::uint64_t special_lanes(std::uint64_t x)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    auto zero_lanes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    return below_space | (x & highs) | zero_lanes(x ^ (ones * 0x7F)) | zero_lanes(x ^ (ones * '"')) |
           zero_lanes(x ^ (ones * '\\'));
}

} // namespace

std::size_t plain_text_length(const char* p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        if (special_lanes(x))
            break;
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            break;
    }
    return i;
}

namespace {

void append_string(std::string& out, const std::string& s)
{
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t run = 0; // start of the pending run of plain characters
    for (std::size_t i = 0; i < n;) {
        i += plain_text_length(s.data() + i, n - i);
        if (i == n)
            break;
        const unsigned char c = p[i];
        out.append(s, run, i - run);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                append_u_escape(out, c);
                break;
            }
            ++i;
        } else {
            unsigned cp = 0;
            std::size_t len = utf8_sequence(p + i, n - i, cp);
            if (len == 0) {
                // Text that is not UTF-8 is a fault of the caller; keep the output valid.
                append_u_escape(out, 0xFFFD);
                ++i;
            } else {
                if (cp >= 0x10000) {
                    unsigned v = cp - 0x10000;
                    append_u_escape(out, 0xD800 + (v >> 10));
                    append_u_escape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    append_u_escape(out, cp);
                }
                i += len;
            }
        }
        run = i;
    }
    out.append(s, run, n - run);
    out.push_back('"');
}

// Shortest round-trip digits, written the way the system's stored texts always wrote floats:
// fixed notation with at least one decimal for exponents -4..15, else d.ddde+XX.
void append_float(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string_view mant = sci.substr(0, epos);
    int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits.push_back(c);
    if (negative)
        out.push_back('-');
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits);
        } else {
            std::size_t int_len = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out.append(digits);
                out.append(int_len - digits.size(), '0');
                out.append(".0");
            } else {
                out.append(digits, 0, int_len);
                out.push_back('.');
                out.append(digits, int_len, std::string::npos);
            }
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out.append(ebuf);
    }
}

template <class J> void append_value(std::string& out, const J& v, const TextOptions& o, int level)
{
    using Type = nlohmann::detail::value_t;
    const bool indented = o.style == TextStyle::Indented;
    auto newline = [&](int lvl) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(o.indent) * static_cast<std::size_t>(lvl), ' ');
    };
    const char* item_sep = o.style == TextStyle::Wire ? "," : (indented ? "," : ", ");
    const char* key_sep = o.style == TextStyle::Wire ? ":" : ": ";
    switch (v.type()) {
    case Type::null:
        out.append("null");
        break;
    case Type::boolean:
        out.append(v.template get<bool>() ? "true" : "false");
        break;
    case Type::number_integer: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Type::number_unsigned: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Type::number_float:
        append_float(out, v.template get<double>());
        break;
    case Type::string:
        append_string(out, v.template get_ref<const std::string&>());
        break;
    case Type::array: {
        if (v.empty()) {
            out.append("[]");
            break;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out.append(item_sep);
            first = false;
            if (indented)
                newline(level + 1);
            append_value(out, item, o, level + 1);
        }
        if (indented)
            newline(level);
        out.push_back(']');
        break;
    }
    case Type::object: {
        if (v.empty()) {
            out.append("{}");
            break;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out.append(item_sep);
            first = false;
            if (indented)
                newline(level + 1);
            append_string(out, it.key());
            out.append(key_sep);
            append_value(out, it.value(), o, level + 1);
        }
        if (indented)
            newline(level);
        out.push_back('}');
        break;
    }
    case Type::binary:
    case Type::discarded:
        out.append("null");
        break;
    }
}

// Deepest nesting of arrays and objects in the text, strings skipped.
std::size_t nesting_depth(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0, deepest = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        char c = *p++;
        if (c == '"') {
            while (p < end) {
                const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                if (!hit)
                    return deepest;
                const char* q = static_cast<const char*>(hit);
                std::size_t slashes = 0;
                for (const char* b = q; b > p && b[-1] == '\\'; --b)
                    ++slashes;
                p = q + 1;
                if (slashes % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
        } else if (c == ']' || c == '}') {
            if (depth > 0)
                --depth;
        }
    }
    return deepest;
}

std::string strip_exception_prefix(const char* what)
{
    std::string s(what);
    if (!s.empty() && s.front() == '[') {
        auto close = s.find("] ");
        if (close != std::string::npos)
            s.erase(0, close + 2);
    }
    return s;
}

} // namespace

void append_json_text(std::string& out, const Json& value, const TextOptions& options)
{
    if (options.sort_keys)
        append_value(out, nlohmann::json(value), options, 0);
    else
        append_value(out, value, options, 0);
}

std::string to_json_text(const Json& value, const TextOptions& options)
{
    std::string out;
    append_json_text(out, value, options);
    return out;
}

std::string json_parse_problem(std::string_view text, std::size_t max_depth)
{
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return "unexpected UTF-8 byte-order mark at the start";
    // The library's lexer takes a NUL byte for the end of the input, which would let a line end
    // early and hide what follows; JSON allows no raw NUL anywhere, inside strings neither.
    if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size()))
        return "unexpected NUL byte at position " +
               std::to_string(static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    if (nesting_depth(text, max_depth) > max_depth)
        return "nesting deeper than " + std::to_string(max_depth) + " levels";
    return {};
}

Json parse_json_text(std::string_view text, std::size_t max_depth)
{
    std::string problem = json_parse_problem(text, max_depth);
    if (!problem.empty())
        throw InvalidMessageError("invalid JSON message: " + problem);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw InvalidMessageError("invalid JSON message: " + strip_exception_prefix(e.what()));
    }
}

} // namespace tarnwick::protocol
