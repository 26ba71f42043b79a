#include "agent/workers/policy_worker_thread.h"

#include "platform/thread_entry.h"

namespace tarnwick::agent {

void PolicyWorkerThread::start(std::string name, std::function<void()> body)
{
    std::lock_guard lock(mutex_);
    if (started_)
        return;
    started_ = true;
    finished_ = false;
    try {
        thread_ = platform::start_thread(std::move(name), [this, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                {
                    std::lock_guard done(mutex_);
                    finished_ = true;
                }
                cv_.notify_all();
                throw; // reported by the guarded entry
            }
            {
                std::lock_guard done(mutex_);
                finished_ = true;
            }
            cv_.notify_all();
        });
        id_ = thread_.get_id();
    } catch (...) {
        finished_ = true;
        throw;
    }
}

bool PolicyWorkerThread::running() const
{
    std::lock_guard lock(mutex_);
    return started_ && !finished_;
}

bool PolicyWorkerThread::is_current() const
{
    std::lock_guard lock(mutex_);
    return started_ && id_ == std::this_thread::get_id();
}

bool PolicyWorkerThread::wait(std::chrono::milliseconds timeout)
{
    std::thread to_join;
    {
        std::unique_lock lock(mutex_);
        if (!started_)
            return true;
        if (id_ == std::this_thread::get_id())
            return finished_;
        if (!cv_.wait_for(lock, timeout, [this] { return finished_; }))
            return false;
        to_join = std::move(thread_);
    }
    if (to_join.joinable())
        to_join.join();
    return true;
}

void PolicyWorkerThread::join()
{
    std::thread to_join;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        if (id_ == std::this_thread::get_id()) {
            // Only a body that ends its own owner gets here; the thread ends right after.
            thread_.detach();
            return;
        }
        to_join = std::move(thread_);
    }
    to_join.join();
}

} // namespace tarnwick::agent
