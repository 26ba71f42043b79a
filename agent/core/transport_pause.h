#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick::agent {

// The waits of an outbound transport: between heartbeats and before a reconnect. Tests replace it
// to step time by hand instead of sleeping.
class TransportPause {
public:
    enum class Kind { Heartbeat, Reconnect };

    virtual ~TransportPause() = default;
    // Waits `duration` unless interrupted; false when interrupt() cut it short.
    virtual bool wait(Kind kind, std::chrono::milliseconds duration) = 0;
    // Ends every current wait, and every later one at once, until reset().
    virtual void interrupt() = 0;
    virtual void reset() = 0;
};

// Real waits on the steady clock.
class SteadyPause : public TransportPause {
public:
    bool wait(Kind, std::chrono::milliseconds duration) override
    {
        std::unique_lock lock(mutex_);
        return !cv_.wait_for(lock, duration, [this] { return interrupted_; });
    }
    void interrupt() override
    {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
        }
        cv_.notify_all();
    }
    void reset() override
    {
        std::lock_guard lock(mutex_);
        interrupted_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
};

} // namespace tarnwick::agent
