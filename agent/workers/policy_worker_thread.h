#pragma once

// The pieces the policy workers' threads share: an owned thread whose end can be awaited for a
// bounded time, and a stop event that cuts the pause between passes short.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::agent {

// Set once and waited on; a set event returns every wait at once.
class StopEvent {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    bool is_set() const
    {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // Waits up to `timeout`; true when the event is set.
    bool wait_for(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

// A thread started through the program's guarded entry and joined by its owner.
class PolicyWorkerThread {
public:
    PolicyWorkerThread() = default;
    PolicyWorkerThread(const PolicyWorkerThread&) = delete;
    PolicyWorkerThread& operator=(const PolicyWorkerThread&) = delete;
    ~PolicyWorkerThread() { join(); }

    // Starts `body` on a thread named `name` (at most 15 bytes). Throws std::system_error when the
    // system refuses a thread.
    void start(std::string name, std::function<void()> body);

    // True from start() until the body has returned.
    bool running() const;

    // Whether the caller is this thread.
    bool is_current() const;

    // Waits up to `timeout` for the body to return and joins the thread once it has; true when it
    // has ended or never started. Never waits for the calling thread itself.
    bool wait(std::chrono::milliseconds timeout);

    // Joins without a bound (the owner's destructor).
    void join();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    std::thread::id id_;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace tarnwick::agent
