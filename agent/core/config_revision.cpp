#include "agent/core/config_revision.h"

#include "platform/crypto.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

std::string canonical_config_text(const Json& value)
{
    std::string text = protocol::to_json_text(value, {protocol::TextStyle::Wire, 0, true});
    // The shared writer passes DEL through; the canonical form escapes it like every other
    // character outside printable ASCII. A raw DEL can only stand inside a string here.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\x7f')
            out.append("\\u007f");
        else
            out.push_back(c);
    }
    return out;
}

std::string config_revision_of(const Json& runtime_config)
{
    return "sha256:" + platform::sha256_hex(canonical_config_text(runtime_config));
}

} // namespace tarnwick::agent
