// The one JSON text parser: any bytes either parse or raise the protocol's own error, and whatever
// parses writes back to text that parses to the same value.
#include "protocol/errors.h"
#include "protocol/json_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json value;
    try {
        value = protocol::parse_json_text(text);
    } catch (const protocol::InvalidMessageError&) {
        return 0;
    }
    const std::string written = protocol::to_wire_text(value);
    if (protocol::parse_json_text(written) != value)
        std::abort();
    return 0;
}
