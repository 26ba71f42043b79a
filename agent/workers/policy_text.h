#pragma once

// Text helpers of the policy rules: Unicode lower case and the one way a pushed list of names is
// read.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

// Lower case of UTF-8 text, non-ASCII letters included.
std::string lower_text(std::string_view text);

// Whether `text` ends with `suffix`, ASCII letters compared without case.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix);

// The names of a pushed list: an object keeps the names whose value is on, one text is a list of
// one, null (or anything else) is empty; every item is trimmed as text and empty items are dropped.
std::vector<std::string> name_items(const Json& value);

} // namespace tarnwick::agent
