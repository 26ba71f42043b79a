#pragma once

// The application worker's rules: how a block list is read and which running program it blocks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

// The block list of a list of names, one name, or an object of name to on or off: each name
// lower-cased with ".exe" appended when it lacks it; sorted, without repeats.
std::vector<std::string> normalize_app_names(const Json& apps);

// The entry of the (normalised) block list that blocks a process of this executable name, or
// nothing. The name is compared without its folder and in lower case; a name without ".exe" (as
// programs are named outside Windows) also matches the entry that adds it.
std::optional<std::string> blocked_app_name(std::string_view process_name, const std::vector<std::string>& block_list);

} // namespace tarnwick::agent
