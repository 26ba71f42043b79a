// Frames from a socket: the quick decoder of common frames and the general JSON parser read every line
// alike (same value, or both refuse it), and a buffer fed in arbitrary pieces never fails otherwise.
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/json_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace tarnwick;

namespace {

std::optional<Json> general(std::string_view line)
{
    try {
        Json value = protocol::parse_json_text(line);
        if (value.is_object())
            return value;
    } catch (const protocol::InvalidMessageError&) {
    }
    return std::nullopt;
}

std::optional<Json> framed(std::string_view line)
{
    try {
        return protocol::decode_line(line);
    } catch (const protocol::InvalidMessageError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        const std::string_view line = bytes.substr(start, end - start);
        const std::optional<Json> a = general(line);
        const std::optional<Json> b = framed(line);
        if (a.has_value() != b.has_value() || (a && *a != *b))
            std::abort();
        start = end + 1;
    }

    // The first byte chooses the piece size; a small limit makes the size rules reachable.
    const std::size_t piece = size ? 1 + data[0] % 17 : 1;
    protocol::MessageBuffer buffer(256);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        try {
            buffer.feed(bytes.substr(at, piece));
        } catch (const protocol::ProtocolError&) {
            try {
                buffer.take_complete();
            } catch (const protocol::ProtocolError&) {
            }
        }
        if (buffer.pending_size() > buffer.max_message_bytes() + piece)
            std::abort();
    }
    return 0;
}
