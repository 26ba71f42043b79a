#include "server/core/tcp_server_thread.h"

namespace tarnwick::monitor {

TCPServerThread::TCPServerThread(const std::string& host, int port, int discovery_port, const std::string& token,
                                 const std::string& monitor_id, const std::string& monitor_name,
                                 TCPServerWorkerOptions options, QObject* parent)
    : QThread(parent),
      worker_(new TCPServerWorker(host, port, discovery_port, token, monitor_id, monitor_name, std::move(options)))
{
    worker_->moveToThread(this);
    connect(this, &QThread::started, worker_, &TCPServerWorker::start);
    connect(this, &QThread::finished, worker_, &TCPServerWorker::stop, Qt::DirectConnection);
}

TCPServerThread::~TCPServerThread()
{
    if (isRunning())
        stop();
    if (isRunning()) {
        quit();
        wait();
    }
    delete worker_;
}

bool TCPServerThread::stop()
{
    worker_->stop();
    quit();
    return wait(3000);
}

} // namespace tarnwick::monitor
