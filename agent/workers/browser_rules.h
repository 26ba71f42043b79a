#pragma once

// The browser worker's rules over a browser rules document: which programs are browsers, which
// titles are blocked and what is done about them. Every function reads the lists the way the
// document is normalised, so a raw document and its normalised form give the same answers.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

inline constexpr std::string_view BLOCK_EVERYTHING_EXCEPT = "Block everything except...";
inline constexpr std::string_view ENABLE_EVERYTHING_EXCEPT = "Enable everything except...";

// "chrome", "msedge", "edge", "firefox", "brave", "opera", "iexplore".
const std::vector<std::string>& default_browser_words();

// An action list: one text is a list of one; every item trimmed as text; empty items and
// "block_site" dropped; an empty result is "close_tab", "lock_screen".
std::vector<std::string> normalized_actions(const Json& actions);

// The document with its lists normalised: the five title and browser lists as lists of trimmed
// texts, `browser_list` the default words when empty, `default_actions` an action list. Every
// other key stays as it is.
Json normalize_browser_config(const Json& config);

// The normalised `default_actions` of the document.
std::vector<std::string> default_actions(const Json& config);

bool is_tab_blocked(const Json& config, std::string_view title);

std::vector<std::string> actions_for_tab(const Json& config, std::string_view title);

// Whether a program is a browser: a browser word equals a whole word of the program's base name,
// words being split at anything that is not a letter or digit and ".exe" removed from both. A
// word that is merely contained does not count ("edge" is no word of knowledge.exe).
bool is_browser_process(const Json& config, std::string_view process_name);

} // namespace tarnwick::agent
