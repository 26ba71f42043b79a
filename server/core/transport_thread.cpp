#include "server/core/transport_thread.h"

namespace tarnwick::monitor {

TransportThread::TransportThread(TransportWorker* worker, const char* name, QObject* parent)
    : QThread(parent), worker_(worker)
{
    // Qt names the system thread after the object; without a name it would use the class name,
    // which the system cuts to the same 15 bytes for every thread of this kind.
    setObjectName(QString::fromUtf8(name));
    worker_->moveToThread(this);
    connect(this, &QThread::started, worker_, &TransportWorker::start);
    connect(this, &QThread::finished, worker_, &TransportWorker::stop, Qt::DirectConnection);
}

TransportThread::~TransportThread()
{
    // Stopped (waiting as long as it takes) before the worker goes.
    if (isRunning())
        stop();
    if (isRunning()) {
        quit();
        wait();
    }
    delete worker_;
}

bool TransportThread::stop()
{
    worker_->stop();
    quit();
    return wait(3000);
}

} // namespace tarnwick::monitor
