#pragma once

#include <QThread>

namespace tarnwick::monitor {

// A transport worker living in its own Qt thread: it starts with the thread and is stopped
// whenever the thread ends.
template <class Worker> void bind_worker_to_thread(QThread* thread, Worker* worker)
{
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::start);
    QObject::connect(thread, &QThread::finished, worker, &Worker::stop, Qt::DirectConnection);
}

// Stops the worker from the calling thread, ends the thread's event loop and waits up to 3 s.
template <class Worker> bool stop_worker_thread(QThread* thread, Worker* worker)
{
    worker->stop();
    thread->quit();
    return thread->wait(3000);
}

// For the thread's destructor: stopped (waiting as long as it takes) before the worker goes.
template <class Worker> void release_worker_thread(QThread* thread, Worker* worker)
{
    if (thread->isRunning())
        stop_worker_thread(thread, worker);
    if (thread->isRunning()) {
        thread->quit();
        thread->wait();
    }
    delete worker;
}

} // namespace tarnwick::monitor
