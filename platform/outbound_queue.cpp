#include "platform/outbound_queue.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

#include "platform/thread_entry.h"

namespace tarnwick::platform {
namespace {

// Small frames are joined into writes of up to this size.
constexpr std::size_t WRITE_BATCH_BYTES = 256u << 10;

std::string mib_text(std::size_t bytes)
{
    const std::size_t mib = bytes >> 20;
    return mib > 0 && (bytes & ((1u << 20) - 1)) == 0 ? std::to_string(mib) + " MiB" : std::to_string(bytes) + " bytes";
}

} // namespace

QueueWait wait_here()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() ? QueueWait::never : QueueWait::for_room;
}

OutboundQueue::OutboundQueue(TcpSocketPtr socket, OutboundQueueOptions options)
    : socket_(std::move(socket)), options_(std::move(options))
{
    if (socket_)
        socket_->set_send_timeout(options_.send_timeout_ms > 0 ? options_.send_timeout_ms : 0);
}

OutboundQueue::~OutboundQueue()
{
    stop();
}

bool OutboundQueue::failed() const
{
    std::lock_guard lock(mutex_);
    return !failure_.empty();
}

std::string OutboundQueue::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::size_t OutboundQueue::queued_bytes() const
{
    std::lock_guard lock(mutex_);
    return queued_ + in_flight_;
}

bool OutboundQueue::has_room_locked(std::size_t size) const
{
    const std::size_t held = queued_ + in_flight_;
    return held == 0 || held + size <= options_.wait_above_bytes;
}

void OutboundQueue::fail_locked(std::string reason)
{
    if (failure_.empty())
        failure_ = std::move(reason);
    frames_.clear();
    queued_ = 0;
    if (socket_)
        socket_->shutdown();
    frames_ready_.notify_all();
    progress_.notify_all();
}

bool OutboundQueue::push(std::string frame, QueueWait wait)
{
    return push(std::make_shared<const std::string>(std::move(frame)), wait);
}

bool OutboundQueue::push(std::shared_ptr<const std::string> frame, QueueWait wait)
{
    if (!socket_ || !frame)
        return false;
    std::unique_lock lock(mutex_);
    if (closing_ || stopping_ || !failure_.empty())
        return false;
    const std::size_t size = frame->size();
    if (wait == QueueWait::for_room && !has_room_locked(size)) {
        const auto ready = [&] { return closing_ || stopping_ || !failure_.empty() || has_room_locked(size); };
        if (options_.send_timeout_ms > 0) {
            if (!progress_.wait_for(lock, std::chrono::milliseconds(options_.send_timeout_ms), ready)) {
                fail_locked("send failed: " + mib_text(queued_ + in_flight_) +
                            " not taken within the send time-out of " + std::to_string(options_.send_timeout_ms) +
                            " ms");
                return false;
            }
        } else {
            progress_.wait(lock, ready);
        }
        if (closing_ || stopping_ || !failure_.empty())
            return false;
    }
    const std::size_t held = queued_ + in_flight_;
    if (held > 0 && held + size > options_.max_bytes) {
        fail_locked("send failed: more than " + mib_text(options_.max_bytes) +
                    " waiting to be sent, the peer is not reading");
        return false;
    }
    if (!writer_.joinable()) {
        try {
            auto body = [this] { run(); };
            writer_ = options_.start_thread ? options_.start_thread(options_.thread_name, body)
                                            : start_thread(options_.thread_name, body);
        } catch (const std::exception& e) {
            fail_locked(std::string("send failed: cannot start the writer: ") + e.what());
            return false;
        }
    }
    frames_.push_back(std::move(frame));
    queued_ += size;
    frames_ready_.notify_one();
    return true;
}

void OutboundQueue::run()
{
    for (;;) {
        // A large frame is written from where it is; small ones are joined into one write.
        std::shared_ptr<const std::string> single;
        std::string joined;
        {
            std::unique_lock lock(mutex_);
            frames_ready_.wait(lock, [&] { return stopping_ || !failure_.empty() || !frames_.empty(); });
            if (stopping_ || !failure_.empty())
                return;
            single = std::move(frames_.front());
            frames_.pop_front();
            if (single->size() < WRITE_BATCH_BYTES && !frames_.empty() &&
                single->size() + frames_.front()->size() <= WRITE_BATCH_BYTES) {
                joined = *single;
                single.reset();
                while (!frames_.empty() && joined.size() + frames_.front()->size() <= WRITE_BATCH_BYTES) {
                    joined += *frames_.front();
                    frames_.pop_front();
                }
            }
            in_flight_ = single ? single->size() : joined.size();
            queued_ -= in_flight_;
        }
        const std::string_view batch = single ? std::string_view(*single) : std::string_view(joined);
        std::string failure;
        try {
            socket_->write_all(batch);
        } catch (const SocketError& e) {
            failure = e.is_timeout() ? "send failed: no progress within the send time-out of " +
                                           std::to_string(options_.send_timeout_ms) + " ms"
                                     : std::string("send failed: ") + e.what();
        }
        std::lock_guard lock(mutex_);
        in_flight_ = 0;
        if (!failure.empty()) {
            // A frame cut short leaves the stream unusable. A socket that its owner shut down (the
            // connection is ending) is no failure of the peer's.
            if (stopping_ || socket_->is_shut_down()) {
                closing_ = true;
                frames_.clear();
                queued_ = 0;
            } else {
                fail_locked(std::move(failure));
            }
            progress_.notify_all();
            return;
        }
        progress_.notify_all();
    }
}

bool OutboundQueue::finish(int timeout_ms)
{
    bool written = false;
    {
        std::unique_lock lock(mutex_);
        closing_ = true;
        progress_.notify_all();
        const auto done = [&] { return stopping_ || !failure_.empty() || (frames_.empty() && in_flight_ == 0); };
        if (timeout_ms > 0)
            progress_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
        written = failure_.empty() && frames_.empty() && in_flight_ == 0;
    }
    stop();
    return written;
}

void OutboundQueue::stop()
{
    std::thread writer;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closing_ = true;
        frames_.clear();
        queued_ = 0;
        // A write blocked on a peer that does not read ends only when the socket is shut down.
        if (in_flight_ > 0 && socket_)
            socket_->shutdown();
        frames_ready_.notify_all();
        progress_.notify_all();
        if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id())
            writer.swap(writer_);
    }
    if (writer.joinable())
        writer.join();
}

} // namespace tarnwick::platform
