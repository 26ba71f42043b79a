#pragma once

// Holds the console's current transport thread and hands the window the notifications of its
// worker only. A replaced thread is stopped; one that has not finished within the stop's wait is
// kept until it has, then deleted. Notifications that a replaced worker still sends are dropped,
// so a late "stopped" or "client_disconnected" of an old transport never touches the new state.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/json.h"
#include "server/core/transport_thread.h"
#include "server/core/transport_worker.h"

namespace tarnwick::monitor {

class TransportBinding : public QObject {
    Q_OBJECT
public:
    explicit TransportBinding(QObject* parent = nullptr);
    // Stops every thread and waits for all of them.
    ~TransportBinding() override;

    // Makes `fresh` (not started) the current thread and wires its worker's signals, queued, once.
    // The previous thread is stopped and retired.
    TransportThread* replace(std::unique_ptr<TransportThread> fresh);

    TransportThread* thread() const { return current_.get(); }
    TransportWorker* worker() const { return current_ ? current_->transport_worker() : nullptr; }
    bool is_running() const;

    void start();
    // Stops the current thread (waiting up to 3 s); true when it has finished.
    bool stop();

    // Replaced threads that are still finishing.
    std::size_t retired_count() const { return retired_.size(); }

signals:
    // The current worker's signals, re-emitted on this object's thread.
    void started(const tarnwick::Json& info);
    void stopped(const tarnwick::Json& info);
    void error(const QString& text);
    void client_identified(const tarnwick::Json& client);
    void client_disconnected(const tarnwick::Json& client);
    void reply_received(const tarnwick::Json& payload);
    void status_received(const tarnwick::Json& payload);
    void event_received(const tarnwick::Json& payload);
    void file_progress(const tarnwick::Json& progress);
    void file_saved(const tarnwick::Json& payload);
    void file_error(const tarnwick::Json& payload);
    void heartbeat_received(const tarnwick::Json& payload);
    void command_sent(const tarnwick::Json& record);

private:
    void wire(TransportWorker* worker, std::uint64_t generation);
    void retire(std::unique_ptr<TransportThread> old);

    std::unique_ptr<TransportThread> current_;
    // Counts replacements; a notification carries the generation of the worker that sent it.
    std::uint64_t generation_ = 0;
    std::vector<std::unique_ptr<TransportThread>> retired_;
};

} // namespace tarnwick::monitor
