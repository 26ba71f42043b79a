#pragma once

// The readers by which every command takes its parameters: lenient flags, plain flags, lenient
// and plain numbers, texts and clamps. They never throw on a wrong type except where a plain
// number must convert.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/text_rules.h"

namespace tarnwick::agent {

// A command that cannot be carried out; the router answers "Command failed: " and what().
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lenient flag of a value: a boolean as it is; a text is true when, trimmed and lower-cased, it is
// "1", "true", "yes" or "on"; anything else by its plain truth (null, 0, "" , [] and {} false).
bool as_bool(const Json& value);
// The lenient flag `key` of `params`; `fallback` when absent (null present reads false).
bool lenient_flag(const Json& params, std::string_view key, bool fallback);

// Plain flag: plain truth, so every non-empty text (also "false") is true; `fallback` when absent.
bool plain_flag(const Json& params, std::string_view key, bool fallback = false);

// A whole number from a whole number, a finite fractional number (cut toward zero) or a text
// holding a whole number; nothing for anything else, and for values outside 64 bits.
std::optional<std::int64_t> to_whole_number(const Json& value);

// Lenient number of a value: `fallback` for anything that does not convert.
std::int64_t as_int(const Json& value, std::int64_t fallback);
// The lenient number `key` of `params`; `fallback` when absent or not convertible.
std::int64_t lenient_number(const Json& params, std::string_view key, std::int64_t fallback);

// Whether a value counts as empty where "empty gives the default": null, "" and 0.
bool is_empty_value(const Json& value);

// The plain number `key` of `params`: `fallback` when absent (and, with `empty_gives_default`,
// when null, "" or 0); otherwise it must convert, else CommandError naming the key.
std::int64_t number_param(const Json& params, std::string_view key, std::int64_t fallback,
                          bool empty_gives_default = true);

std::int64_t clamp_number(std::int64_t value, std::int64_t low, std::int64_t high);

// Text of a parameter: a string as it is, absent or null as `fallback`, anything else as its
// wire text.
std::string text_param(const Json& params, std::string_view key, const std::string& fallback = {});

using protocol::lower_ascii;
using protocol::trimmed;
// The value is present in `params` and is not null.
bool has_value(const Json& params, std::string_view key);

} // namespace tarnwick::agent
