#include "server/core/tcp_server_thread.h"

#include "server/core/worker_thread.h"

namespace tarnwick::monitor {

TCPServerThread::TCPServerThread(const std::string& host, int port, int discovery_port, const std::string& token,
                                 const std::string& monitor_id, const std::string& monitor_name,
                                 TCPServerWorkerOptions options, QObject* parent)
    : QThread(parent),
      worker_(new TCPServerWorker(host, port, discovery_port, token, monitor_id, monitor_name, std::move(options)))
{
    bind_worker_to_thread(this, worker_);
}

TCPServerThread::~TCPServerThread()
{
    release_worker_thread(this, worker_);
}

bool TCPServerThread::stop()
{
    return stop_worker_thread(this, worker_);
}

} // namespace tarnwick::monitor
