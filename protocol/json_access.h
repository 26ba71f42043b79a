#pragma once

// Tolerant readers for records that came from outside. None of them inserts a key or throws on a
// wrong type: a missing key and a value of another type read as "absent".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace tarnwick::protocol {

// The member `key` of `obj`, or nullptr when `obj` is no object or has no such key.
inline const Json* find_member(const Json& obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

inline bool has_member(const Json& obj, std::string_view key)
{
    return find_member(obj, key) != nullptr;
}

// The member when it is a string.
inline std::optional<std::string> get_string(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    if (v && v->is_string())
        return v->get<std::string>();
    return std::nullopt;
}

inline std::string string_or(const Json& obj, std::string_view key, std::string fallback = {})
{
    auto s = get_string(obj, key);
    return s ? *s : std::move(fallback);
}

// The member when it is a boolean.
inline std::optional<bool> get_bool(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    if (v && v->is_boolean())
        return v->get<bool>();
    return std::nullopt;
}

// The member when it is a whole number that fits in 64 bits (a float with no fraction counts).
inline std::optional<std::int64_t> get_int(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d == d && d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(static_cast<std::int64_t>(d)) == d)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The member when it is any number.
inline std::optional<double> get_number(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    if (v && v->is_number())
        return v->get<double>();
    return std::nullopt;
}

// The member when it is an object, else an empty object.
inline Json object_or_empty(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    return v && v->is_object() ? *v : Json::object();
}

// The member when it is an array, else an empty array.
inline Json array_or_empty(const Json& obj, std::string_view key)
{
    const Json* v = find_member(obj, key);
    return v && v->is_array() ? *v : Json::array();
}

// Plain truth of a value: null, false, 0, "", [] and {} are false; everything else is true.
inline bool truthy(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string:
        return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !v.empty();
    default:
        return false;
    }
}

// Text form of a value: a string as it is, null as "", anything else as its wire text.
std::string as_text(const Json& v);

} // namespace tarnwick::protocol
