#pragma once

// The frames owed to one peer, written by a thread of the connection's own, so that no caller
// waits on the peer's socket. The queue has a bound: a peer that lets it pass the bound, or whose
// write makes no progress within the send time-out, loses its connection (the queue shuts the
// socket down, so the connection's reader ends it and reports failure()).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace tarnwick::platform {

struct OutboundQueueOptions {
    // Bytes queued and being written; a frame that would pass it ends the connection.
    std::size_t max_bytes = 8u << 20;
    // A push that may wait holds off while more than this is queued, so that a sender which
    // produces faster than the peer reads (a file, a screenshot) is slowed down instead of cut off,
    // and leaves room for the frames of callers that never wait.
    std::size_t wait_above_bytes = 2u << 20;
    // A write without progress for this long, or a waiting push without room for this long, ends
    // the connection; 0 or less: no limit.
    int send_timeout_ms = 15000;
    std::string thread_name = "tcp-writer";
    // Starts the writer; empty: start_thread. Tests make it fail.
    std::function<std::thread(std::string name, std::function<void()> body)> start_thread;
};

enum class QueueWait {
    never,    // a full queue ends the connection at once
    for_room, // waits up to the send time-out for room
};

// never on the application's main thread (the thread of the windows), for_room on any other.
QueueWait wait_here();

class OutboundQueue {
public:
    // Gives the socket the send time-out. The writer starts with the first frame.
    explicit OutboundQueue(TcpSocketPtr socket, OutboundQueueOptions options = {});
    // stop(); never from inside the writer.
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Queues one whole frame. False when the queue has failed or is closing; a frame that passes
    // the bound (or finds no room in time) makes the queue fail and is refused.
    bool push(std::string frame, QueueWait wait = QueueWait::never);
    // The same frame shared by the queues of several connections (a command to every agent).
    bool push(std::shared_ptr<const std::string> frame, QueueWait wait = QueueWait::never);

    // Takes no more frames and waits up to timeout_ms for the queued ones to be written, then
    // stops. True when everything queued was written.
    bool finish(int timeout_ms);

    // Drops what is queued, wakes a blocked write (by shutting the socket down) and joins the
    // writer. The socket stays open: its owner closes it.
    void stop();

    bool failed() const;
    // Why the queue gave the connection up ("" while it has not).
    std::string failure() const;
    // Bytes queued and being written.
    std::size_t queued_bytes() const;
    const OutboundQueueOptions& options() const { return options_; }

private:
    void run();
    void fail_locked(std::string reason);
    bool has_room_locked(std::size_t size) const;

    const TcpSocketPtr socket_;
    const OutboundQueueOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable frames_ready_;
    std::condition_variable progress_; // room made, or the queue finished or failed
    std::deque<std::shared_ptr<const std::string>> frames_;
    std::size_t queued_ = 0;    // bytes in frames_
    std::size_t in_flight_ = 0; // bytes the writer holds
    bool closing_ = false;
    bool stopping_ = false;
    std::string failure_;
    std::thread writer_;
};

} // namespace tarnwick::platform
