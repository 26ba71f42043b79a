#pragma once

#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

// Canonical text of a configuration: keys sorted at every depth, no blanks, every character
// outside printable ASCII escaped as \u with lower-case hex digits.
std::string canonical_config_text(const Json& value);

// "sha256:" and the 64 lower-case hex digits of the SHA-256 of the canonical text.
std::string config_revision_of(const Json& runtime_config);

} // namespace tarnwick::agent
