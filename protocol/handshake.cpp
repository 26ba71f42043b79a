#include "protocol/handshake.h"

#include "protocol/constants.h"
#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"

namespace tarnwick::protocol {

bool constant_time_equals(std::string_view a, std::string_view b)
{
    // Walk the longer text whole so the time depends only on the lengths.
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool token_authorized(const std::string& configured_token, const Json& message)
{
    if (configured_token.empty())
        return true;
    const Json* given = find_member(message, "auth_token");
    std::string presented;
    if (given && given->is_string())
        presented = given->get<std::string>();
    else if (given && !given->is_null())
        return false;
    return constant_time_equals(presented, configured_token);
}

Json auth_failed_error(const Json& refused_message)
{
    auto id = get_string(refused_message, "id");
    return error(std::string(AUTH_FAILED_TEXT), std::string(AUTH_FAILED), id && !id->empty() ? id : std::nullopt);
}

Json auth_required_error(std::string_view text)
{
    return error(std::string(text), std::string(AUTH_REQUIRED));
}

namespace {

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
}

} // namespace

bool is_discovery_request(std::string_view datagram)
{
    std::string text = drop_invalid_utf8(datagram);
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && is_space(static_cast<unsigned char>(text[e - 1])))
        --e;
    return std::string_view(text).substr(b, e - b) == DISCOVERY_REQUEST;
}

std::string discovery_announcement(const std::string& server_id, const std::string& server_name,
                                   const std::string& host, int port)
{
    Json m = Json::object();
    m["type"] = DISCOVERY_RESPONSE;
    m["server_id"] = server_id;
    m["server_name"] = server_name;
    m["host"] = host;
    m["port"] = port;
    return to_spaced_text(m);
}

std::optional<Announcement> parse_announcement(std::string_view datagram, const std::string& source_address)
{
    Json value;
    try {
        value = parse_json_text(datagram);
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
    if (!value.is_object() || string_or(value, "type") != DISCOVERY_RESPONSE)
        return std::nullopt;
    Announcement a;
    a.host = string_or(value, "host");
    if (a.host.empty())
        a.host = source_address;
    auto port = get_int(value, "port");
    a.port = port && *port > 0 && *port <= 65535 ? static_cast<int>(*port) : DEFAULT_PORT;
    a.message = std::move(value);
    return a;
}

} // namespace tarnwick::protocol
