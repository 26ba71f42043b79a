#pragma once

// What every listener of both programs does between accept and hello: an accept loop that
// survives errors which pass by themselves, and a bound on the connections that have not yet sent
// their hello (the oldest go first), so that silent peers cannot use up descriptors or threads.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "platform/socket.h"

namespace tarnwick::platform {

struct AcceptLoop {
    // Waits for the next connection; nullptr once the listener is shut down. Raises SocketError.
    std::function<TcpSocketPtr()> accept;
    std::function<void(TcpSocketPtr)> on_accepted;
    // The first failure of each burst of passing errors (an accepted connection ends the burst),
    // and the failure that ends the loop. Not called once `running` is false.
    std::function<void(const SocketError&)> on_error;
    // Pause after a passing error before accepting again.
    int retry_ms = 500;
    // Waits that long; empty: sleeps in short slices and stops early once `running` is false.
    std::function<void(int ms)> pause;
};

// Accepts while `running` holds. Passing errors (is_passing_accept_error) are retried after the
// pause; any other error ends the loop, as does a null socket.
void run_accept_loop(const AcceptLoop& loop, const std::atomic<bool>& running);

// Connections that have not sent their hello yet, in order of acceptance.
class WaitingConnections {
public:
    // At least one may wait.
    explicit WaitingConnections(std::size_t limit);

    // Enters a fresh connection. When that makes more than the limit wait, the oldest are taken
    // out and returned, oldest first: the caller shuts them down and says so.
    std::vector<TcpSocketPtr> add(const TcpSocketPtr& socket);
    // The connection sent its hello or ended; nothing when it was not waiting.
    void remove(const TcpSocketPtr& socket);

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::list<TcpSocketPtr> waiting_;
};

// Milliseconds left until `deadline` (0 once it has passed), for a read that must end there.
int milliseconds_until(std::chrono::steady_clock::time_point deadline);

} // namespace tarnwick::platform
