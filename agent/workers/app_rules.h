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

// The process's own name in lower case, without its folder, when the (normalised) block list
// blocks it; nothing otherwise. A name without ".exe" (as programs are named outside Windows) also
// matches the entry that adds it. The report carries this name, not the entry, so that the
// controller can check the process it is about to end is still the one reported.
std::optional<std::string> blocked_app_name(std::string_view process_name, const std::vector<std::string>& block_list);

} // namespace tarnwick::agent
