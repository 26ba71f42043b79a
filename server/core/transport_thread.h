#pragma once

#include <QThread>

#include "server/core/transport_worker.h"

namespace tarnwick::monitor {

// The Qt thread a transport worker lives in: the worker starts with the thread and is stopped
// whenever the thread ends. The thread owns the worker and deletes it once stopped.
class TransportThread : public QThread {
    Q_OBJECT
public:
    ~TransportThread() override;

    TransportWorker* transport_worker() const { return worker_; }

    // Stops the worker from the calling thread, ends the event loop and waits up to 3 s.
    bool stop();

protected:
    // `name` is the system's name of the thread: at most 15 bytes.
    TransportThread(TransportWorker* worker, const char* name, QObject* parent);

private:
    TransportWorker* worker_;
};

} // namespace tarnwick::monitor
