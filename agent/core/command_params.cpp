#include "agent/core/command_params.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

// A text holding a whole number: optional blanks, an optional sign, decimal digits.
std::optional<std::int64_t> parse_whole_text(std::string_view text)
{
    std::string t = trimmed(text);
    std::string_view s(t);
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint64_t magnitude = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return std::nullopt;
        return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                      : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

bool has_value(const Json& params, std::string_view key)
{
    const Json* v = find_member(params, key);
    return v && !v->is_null();
}

bool as_bool(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        std::string t = lower_ascii(trimmed(value.get_ref<const std::string&>()));
        return t == "1" || t == "true" || t == "yes" || t == "on";
    }
    return protocol::truthy(value);
}

bool lenient_flag(const Json& params, std::string_view key, bool fallback)
{
    const Json* v = find_member(params, key);
    return v ? as_bool(*v) : fallback;
}

bool plain_flag(const Json& params, std::string_view key, bool fallback)
{
    const Json* v = find_member(params, key);
    return v ? protocol::truthy(*v) : fallback;
}

std::optional<std::int64_t> to_whole_number(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
        double d = value.get<double>();
        // Bounds keep the conversion defined: NaN, infinities and values past 64 bits do not convert.
        if (!std::isfinite(d))
            return std::nullopt;
        double cut = std::trunc(d);
        if (cut < -9223372036854775808.0 || cut >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(cut);
    }
    case Json::value_t::string:
        return parse_whole_text(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

std::int64_t as_int(const Json& value, std::int64_t fallback)
{
    auto n = to_whole_number(value);
    return n ? *n : fallback;
}

std::int64_t lenient_number(const Json& params, std::string_view key, std::int64_t fallback)
{
    const Json* v = find_member(params, key);
    return v ? as_int(*v, fallback) : fallback;
}

bool is_empty_value(const Json& value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return value.get_ref<const std::string&>().empty();
    if (value.is_number())
        return value.get<double>() == 0.0;
    return false;
}

std::int64_t number_param(const Json& params, std::string_view key, std::int64_t fallback, bool empty_gives_default)
{
    const Json* v = find_member(params, key);
    if (!v)
        return fallback;
    if (empty_gives_default && is_empty_value(*v))
        return fallback;
    auto n = to_whole_number(*v);
    if (!n)
        throw CommandError(std::string(key) + " must be a whole number, not " +
                           protocol::to_wire_text(*v).substr(0, 80));
    return *n;
}

std::int64_t clamp_number(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return value < low ? low : (value > high ? high : value);
}

std::string text_param(const Json& params, std::string_view key, const std::string& fallback)
{
    const Json* v = find_member(params, key);
    if (!v || v->is_null())
        return fallback;
    return protocol::as_text(*v);
}

} // namespace tarnwick::agent
