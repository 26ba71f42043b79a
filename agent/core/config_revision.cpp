#include "agent/core/config_revision.h"

#include "platform/crypto.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

std::string canonical_config_text(const Json& value)
{
    return protocol::to_json_text(value, {protocol::TextStyle::Wire, 0, true});
}

std::string config_revision_of(const Json& runtime_config)
{
    return "sha256:" + platform::sha256_hex(canonical_config_text(runtime_config));
}

} // namespace tarnwick::agent
