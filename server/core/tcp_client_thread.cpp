#include "server/core/tcp_client_thread.h"

namespace tarnwick::monitor {

TCPClientThread::TCPClientThread(const std::string& token, const std::string& monitor_id,
                                 const std::string& monitor_name, HubOptions hub_options,
                                 DispatcherOptions dispatcher_options, QObject* parent)
    : QThread(parent), worker_(new TCPClientWorker(token, monitor_id, monitor_name, std::move(hub_options),
                                                   std::move(dispatcher_options)))
{
    worker_->moveToThread(this);
    connect(this, &QThread::started, worker_, &TCPClientWorker::start);
    connect(this, &QThread::finished, worker_, &TCPClientWorker::stop, Qt::DirectConnection);
}

TCPClientThread::~TCPClientThread()
{
    if (isRunning())
        stop();
    if (isRunning()) {
        quit();
        wait();
    }
    delete worker_;
}

bool TCPClientThread::stop()
{
    worker_->stop();
    quit();
    return wait(3000);
}

} // namespace tarnwick::monitor
