#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::protocol {

// Current UTC time as YYYY-MM-DDTHH:MM:SS+00:00.
std::string utc_now();
// A UTC time written with a strftime format.
std::string format_utc(std::time_t time, const char* format);
// The prefix, a hyphen and the 32 lower-case hex digits of a random UUID.
std::string new_id(std::string_view prefix = "msg");

using OptText = std::optional<std::string>;

Json hello(const std::string& pc_name, const OptText& version = std::nullopt,
           const std::vector<std::string>& capabilities = {}, const OptText& auth_token = std::nullopt);
Json discovery_request(const std::string& monitor_id = "", const std::string& monitor_name = "",
                       const OptText& message_id = std::nullopt, const OptText& auth_token = std::nullopt);
// The id of an answer is the asking message's id as it came, whatever its type.
Json discovery_response(const Json& request_id, const std::string& pc_name, const std::string& device_id,
                        const std::string& version = "", const std::vector<std::string>& capabilities = {});
Json heartbeat(const std::string& pc_name, const Json& state = nullptr);
Json command(const std::string& command_name, const Json& target = nullptr, const Json& params = nullptr,
             const OptText& message_id = std::nullopt);
Json reply(const Json& command_id, const std::string& pc_name, bool ok, const std::string& message = "",
           const Json& state = nullptr);
Json status(const std::string& pc_name, const Json& state);
Json event(const std::string& pc_name, const std::string& name, const Json& data = nullptr);
Json error(const std::string& message, const OptText& code = std::nullopt, const OptText& message_id = std::nullopt);
Json file_start(const std::string& pc_name, const std::string& file_id, const std::string& kind,
                const std::string& filename, std::int64_t size,
                const std::string& mime_type = "application/octet-stream");
Json file_chunk(const std::string& pc_name, const std::string& file_id, std::int64_t index, std::string data);
Json file_end(const std::string& pc_name, const std::string& file_id, std::int64_t chunks);
Json file_error(const std::string& pc_name, const std::string& file_id, const std::string& message);
Json file_ack(const std::string& pc_name, const std::string& file_id, bool ok, const std::string& filename = "",
              std::int64_t size = 0, const std::string& sha256 = "", const std::string& message = "");

// The fields that validate_message demands of a message type (empty for an unknown type).
const std::vector<std::string>& required_fields(std::string_view type);

// Raises MissingFieldError naming every missing field (absent, null or "") in list order.
void require_fields(const Json& message, const std::vector<std::string>& fields);

// Structural check of a received message; returns it unchanged or raises MissingFieldError.
const Json& validate_message(const Json& message);

} // namespace tarnwick::protocol
