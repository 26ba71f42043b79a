// 65,536 loopback addresses (127.0.0.1 to 127.1.0.0) on a closed port with 64 probe workers.
// Prints addresses per second (aim: 6,000 or more).

#include <chrono>
#include <cstdio>

#include "platform/socket.h"
#include "server/core/ip_range_scanner.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

int main()
{
    // A port nothing listens on: bound on 127.0.0.1, then released.
    auto probe = platform::TcpListener::listen("127.0.0.1", 0);
    const int port = probe->port();
    probe->close();

    const std::string range = "127.0.0.1-127.1.0.0";
    IPRangeScanner scanner(port, 0.8, 64);
    std::int64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto found = scanner.scan(range, {}, [&](std::int64_t, std::int64_t t) { total = t; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("scanner: %s, closed port %d, 64 workers\n", range.c_str(), port);
    std::printf("  %lld addresses in %.2f s: %.0f addresses/s, %zu found   (aim: >= 6,000/s)\n",
                static_cast<long long>(total), seconds, static_cast<double>(total) / seconds, found.size());
    return 0;
}
