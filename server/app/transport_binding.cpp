#include "server/app/transport_binding.h"

#include <algorithm>

namespace tarnwick::monitor {

TransportBinding::TransportBinding(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<tarnwick::Json>();
}

TransportBinding::~TransportBinding()
{
    // Bump first so nothing that is still queued is forwarded while the threads wind down.
    ++generation_;
    if (current_)
        current_->stop();
    for (auto& old : retired_)
        old->stop();
    // The threads' destructors wait for them to finish.
    current_.reset();
    retired_.clear();
}

bool TransportBinding::is_running() const
{
    TransportWorker* w = worker();
    return w && w->is_running();
}

TransportThread* TransportBinding::replace(std::unique_ptr<TransportThread> fresh)
{
    std::unique_ptr<TransportThread> old = std::move(current_);
    ++generation_;
    current_ = std::move(fresh);
    if (current_)
        wire(current_->transport_worker(), generation_);
    if (old)
        retire(std::move(old));
    return current_.get();
}

void TransportBinding::start()
{
    if (current_ && !current_->isRunning())
        current_->start();
}

bool TransportBinding::stop()
{
    if (!current_)
        return true;
    return current_->stop();
}

void TransportBinding::retire(std::unique_ptr<TransportThread> old)
{
    // A thread stopped just before (settings being applied) has had its wait already.
    if (old->transport_worker()->is_running())
        old->stop();
    else
        old->quit();
    if (old->isFinished() || !old->isRunning()) {
        // Deleted on a later turn of the event loop, never from inside one of its notifications.
        old.release()->deleteLater();
        return;
    }
    TransportThread* raw = old.get();
    retired_.push_back(std::move(old));
    connect(raw, &QThread::finished, this, [this, raw] {
        auto it = std::find_if(retired_.begin(), retired_.end(), [raw](const auto& t) { return t.get() == raw; });
        if (it == retired_.end())
            return;
        it->release()->deleteLater();
        retired_.erase(it);
    });
}

void TransportBinding::wire(TransportWorker* worker, std::uint64_t generation)
{
    // Each forwarder drops what a replaced worker still sends.
    auto forward = [this, worker, generation](auto signal, auto own) {
        connect(
            worker, signal, this,
            [this, generation, own](const auto& value) {
                if (generation == generation_)
                    (this->*own)(value);
            },
            Qt::QueuedConnection);
    };
    forward(&TransportWorker::started, &TransportBinding::started);
    forward(&TransportWorker::stopped, &TransportBinding::stopped);
    forward(&TransportWorker::error, &TransportBinding::error);
    forward(&TransportWorker::client_identified, &TransportBinding::client_identified);
    forward(&TransportWorker::client_disconnected, &TransportBinding::client_disconnected);
    forward(&TransportWorker::reply_received, &TransportBinding::reply_received);
    forward(&TransportWorker::status_received, &TransportBinding::status_received);
    forward(&TransportWorker::event_received, &TransportBinding::event_received);
    forward(&TransportWorker::file_progress, &TransportBinding::file_progress);
    forward(&TransportWorker::file_saved, &TransportBinding::file_saved);
    forward(&TransportWorker::file_error, &TransportBinding::file_error);
    forward(&TransportWorker::heartbeat_received, &TransportBinding::heartbeat_received);
    forward(&TransportWorker::command_sent, &TransportBinding::command_sent);
}

} // namespace tarnwick::monitor
