#pragma once

// Fakes shared by the hub and worker tests: retry timers that the test fires by hand, and a
// recorder of hub notifications.

#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/monitor_client_hub.h"

namespace tarnwick::testing {

class FakeTimers {
public:
    struct Timer : monitor::RetryTimer {
        std::chrono::milliseconds delay{0};
        std::function<void()> fire;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> fired{false};
        void cancel() override { cancelled = true; }
    };

    monitor::TimerStarter starter()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            auto t = std::make_shared<Timer>();
            t->delay = delay;
            t->fire = std::move(fire);
            std::lock_guard lock(mutex_);
            timers_.push_back(t);
            return t;
        };
    }

    // Delays of every timer started so far, in milliseconds.
    std::vector<long> delays() const
    {
        std::lock_guard lock(mutex_);
        std::vector<long> out;
        for (const auto& t : timers_)
            out.push_back(static_cast<long>(t->delay.count()));
        return out;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }
    std::size_t live() const
    {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& t : timers_)
            n += (!t->cancelled && !t->fired) ? 1 : 0;
        return n;
    }
    // Whether the timer started as number `index` (from 0) was cancelled.
    bool was_cancelled(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        return index < timers_.size() && timers_[index]->cancelled;
    }
    // Fires the newest timer that is neither cancelled nor fired, on the calling thread.
    bool fire_newest()
    {
        std::shared_ptr<Timer> t;
        {
            std::lock_guard lock(mutex_);
            for (auto it = timers_.rbegin(); it != timers_.rend(); ++it)
                if (!(*it)->cancelled && !(*it)->fired) {
                    t = *it;
                    break;
                }
        }
        if (!t)
            return false;
        t->fired = true;
        t->fire();
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

class HubRecorder {
public:
    void attach(monitor::MonitorClientHub& hub)
    {
        hub.on_client_identified = [this](const monitor::ClientRecordPtr& r) {
            std::lock_guard lock(mutex_);
            identified_.push_back(r->pc_name());
        };
        hub.on_client_disconnected = [this](const monitor::ClientRecordPtr& r) {
            std::lock_guard lock(mutex_);
            disconnected_.push_back(r->pc_name());
        };
        hub.on_message = [this](const monitor::ClientRecordPtr& r, Json m) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(r->pc_name(), std::move(m));
        };
        hub.on_error = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            errors_.push_back(text);
        };
    }
    std::vector<std::string> identified() const { return copy(identified_); }
    std::vector<std::string> disconnected() const { return copy(disconnected_); }
    std::vector<std::string> errors() const { return copy(errors_); }
    std::vector<std::pair<std::string, Json>> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    template <class T> T copy(const T& v) const
    {
        std::lock_guard lock(mutex_);
        return v;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> identified_, disconnected_, errors_;
    std::vector<std::pair<std::string, Json>> messages_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int closed_port()
{
    auto l = platform::TcpListener::listen("127.0.0.1", 0);
    const int port = l->port();
    l->close();
    return port;
}

inline Json device(const std::string& pc, int port)
{
    return Json{{"pc_name", pc}, {"ip_address", "127.0.0.1"}, {"port", port}};
}

} // namespace tarnwick::testing
