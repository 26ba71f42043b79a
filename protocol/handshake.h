#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace tarnwick::protocol {

inline constexpr std::string_view AUTH_FAILED = "AUTH_FAILED";
inline constexpr std::string_view AUTH_REQUIRED = "AUTH_REQUIRED";
inline constexpr std::string_view AUTH_FAILED_TEXT = "Authentication failed";
inline constexpr std::string_view AGENT_AUTH_REQUIRED_TEXT = "Monitor must authenticate first";
inline constexpr std::string_view SERVER_AUTH_REQUIRED_TEXT = "Client must authenticate first";

// Compares the UTF-8 bytes of two texts in time that does not depend on where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);

// The token rule: an empty configured token admits nobody, since there is nothing to check a peer
// against; otherwise the message's `auth_token` taken as text (absent or null reads as "", a number
// as its digits) must equal it.
bool token_authorized(const std::string& configured_token, const Json& message);

// AUTH_FAILED for a refused hello or probe, carrying the refused message's id as it came, when it
// has one.
Json auth_failed_error(const Json& refused_message);
// AUTH_REQUIRED with the accepting side's text and a fresh id.
Json auth_required_error(std::string_view text);

// True when a UDP datagram is the discovery request word (UTF-8, invalid bytes dropped,
// white space at both ends stripped, compared exactly).
bool is_discovery_request(std::string_view datagram);

// The discovery announcement datagram: ", "/": " text with keys type, server_id, server_name,
// host, port.
std::string discovery_announcement(const std::string& server_id, const std::string& server_name,
                                   const std::string& host, int port);

} // namespace tarnwick::protocol
