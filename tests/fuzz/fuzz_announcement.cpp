// A console's discovery answer as the agent reads it: any datagram is either ignored or read into a
// target with a port in range; nothing escapes.
#include "agent/core/discovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto answer = agent::parse_discovery_answer(datagram, "127.0.0.1");
    if (answer) {
        if (!answer->is_object())
            std::abort();
        const auto port = answer->find("port");
        if (port == answer->end() || !port->is_number_integer())
            std::abort();
        const auto value = port->get<std::int64_t>();
        if (value < 1 || value > 65535)
            std::abort();
    }
    return 0;
}
