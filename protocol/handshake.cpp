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
        return false;
    // Taken as text whatever its type: a token of digits may arrive as a number.
    const Json* given = find_member(message, "auth_token");
    const std::string presented = given ? as_text(*given) : std::string();
    return constant_time_equals(presented, configured_token);
}

Json auth_failed_error(const Json& refused_message)
{
    Json refusal = error(std::string(AUTH_FAILED_TEXT), std::string(AUTH_FAILED));
    // The refused message's id as it came (a number stays a number); a fresh one when it has none.
    const Json* id = find_member(refused_message, "id");
    if (id && !id->is_null() && !(id->is_string() && id->get_ref<const std::string&>().empty()))
        refusal["id"] = *id;
    return refusal;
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

} // namespace tarnwick::protocol
