// The scanner's address-range parser: any text either expands within the cap or is refused with
// ScanSpecError; nothing else escapes (an uncaught error ends the run) and no expansion exceeds the cap.
#include "server/core/ip_range_scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarnwick::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t cap = 4096;
    try {
        const auto addresses = expand_ip_spec(text, cap);
        if (static_cast<std::int64_t>(addresses.size()) > cap)
            std::abort();
    } catch (const ScanSpecError&) {
    }
    return 0;
}
