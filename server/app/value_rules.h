#pragma once

// The console's reading rules for values in agent states and records: what counts as on, as a
// whole number and as a text. Every view and every rule of the main window reads values through
// these, so a state key means the same thing on every page.

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace tarnwick::monitor {

// Plain truth: null, false, 0, "", [] and {} are false; everything else is true.
bool truthy(const Json& value);
// Truth of a member; a missing member (or a non-object) is false.
bool truthy(const Json& obj, std::string_view key);

// A boolean true, and nothing else (not 1, not "true").
bool exactly_true(const Json& value);
bool exactly_true(const Json& obj, std::string_view key);
// A boolean false, and nothing else (not 0, not null, not missing).
bool exactly_false(const Json& value);
bool exactly_false(const Json& obj, std::string_view key);

// The value as a whole number: an integer as it is; a finite number with a fraction cut toward
// zero; a text that is a decimal whole number after trimming blanks. Booleans, null, other texts,
// arrays and objects are no whole number.
std::optional<std::int64_t> whole_number(const Json& value);
std::int64_t whole_number_or(const Json& value, std::int64_t fallback);
// A member as a whole number, else the fallback (also when missing).
std::int64_t whole_number_or(const Json& obj, std::string_view key, std::int64_t fallback);
// A typed-in text: trimmed, then a decimal whole number (optional sign), else the fallback.
std::int64_t whole_number_or(const QString& text, std::int64_t fallback);

// Text of a value: a string as it is, null (and missing) as "", anything else as its wire text.
QString text_of(const Json& value);
// Text of a member; "" when missing.
QString text_of(const Json& obj, std::string_view key);

// The text of the first member among `keys` whose value is truthy; "" when none is.
QString first_non_empty(const Json& obj, std::initializer_list<std::string_view> keys);
// The first non-empty text among `texts`; "" when all are empty.
QString first_non_empty(std::initializer_list<QString> texts);

// Underscores become blanks and each blank-separated word gets an upper-case first letter and
// lower-case rest: "revision_only" reads "Revision Only".
QString title_case_words(const QString& text);

} // namespace tarnwick::monitor
