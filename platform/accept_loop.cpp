#include "platform/accept_loop.h"

#include <algorithm>
#include <thread>

namespace tarnwick::platform {

namespace {

void sliced_pause(int ms, const std::atomic<bool>& running)
{
    // Sliced so that a stop is not held up by the pause.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

void run_accept_loop(const AcceptLoop& loop, const std::atomic<bool>& running)
{
    bool in_burst = false;
    while (running.load()) {
        TcpSocketPtr socket;
        try {
            socket = loop.accept();
        } catch (const SocketError& e) {
            if (!running.load())
                return;
            const bool passing = is_passing_accept_error(e.code());
            if ((!passing || !in_burst) && loop.on_error)
                loop.on_error(e);
            if (!passing)
                return;
            in_burst = true;
            if (loop.pause)
                loop.pause(loop.retry_ms);
            else
                sliced_pause(loop.retry_ms, running);
            continue;
        }
        if (!socket)
            return;
        in_burst = false;
        if (!running.load()) {
            socket->shutdown();
            socket->close();
            return;
        }
        loop.on_accepted(std::move(socket));
    }
}

WaitingConnections::WaitingConnections(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::vector<TcpSocketPtr> WaitingConnections::add(const TcpSocketPtr& socket)
{
    std::vector<TcpSocketPtr> dropped;
    std::lock_guard lock(mutex_);
    waiting_.push_back(socket);
    while (waiting_.size() > limit_) {
        dropped.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return dropped;
}

void WaitingConnections::remove(const TcpSocketPtr& socket)
{
    std::lock_guard lock(mutex_);
    waiting_.remove(socket);
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

} // namespace tarnwick::platform
