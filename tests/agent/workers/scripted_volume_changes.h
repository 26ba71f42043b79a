#pragma once

// A change-notice source that delivers what the test announces, on the worker's notice thread.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/removable_volumes.h"

namespace tarnwick::test {

class ScriptedVolumeChanges : public platform::VolumeChangeSource {
public:
    // When non-empty, run() gives up at once with this reason.
    explicit ScriptedVolumeChanges(std::string failure = {}) : failure_(std::move(failure)) {}

    std::string run(const std::function<void(const platform::VolumeChange&)>& on_change) override
    {
        std::unique_lock lock(mutex_);
        if (!failure_.empty())
            return failure_;
        running_ = true;
        cv_.notify_all();
        while (!stopped_) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            platform::VolumeChange change = queue_.front();
            queue_.pop_front();
            lock.unlock();
            on_change(change);
            lock.lock();
            ++delivered_;
            cv_.notify_all();
        }
        running_ = false;
        return {};
    }

    void stop() override
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }

    void announce(platform::VolumeChange change)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(change));
        cv_.notify_all();
    }

    int delivered() const
    {
        std::lock_guard lock(mutex_);
        return delivered_;
    }
    bool running() const
    {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    const std::string failure_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<platform::VolumeChange> queue_;
    bool stopped_ = false;
    bool running_ = false;
    int delivered_ = 0;
};

} // namespace tarnwick::test
