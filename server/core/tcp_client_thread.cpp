#include "server/core/tcp_client_thread.h"

#include "server/core/worker_thread.h"

namespace tarnwick::monitor {

TCPClientThread::TCPClientThread(const std::string& token, const std::string& monitor_id,
                                 const std::string& monitor_name, HubOptions hub_options,
                                 DispatcherOptions dispatcher_options, QObject* parent)
    : QThread(parent), worker_(new TCPClientWorker(token, monitor_id, monitor_name, std::move(hub_options),
                                                   std::move(dispatcher_options)))
{
    bind_worker_to_thread(this, worker_);
}

TCPClientThread::~TCPClientThread()
{
    release_worker_thread(this, worker_);
}

bool TCPClientThread::stop()
{
    return stop_worker_thread(this, worker_);
}

} // namespace tarnwick::monitor
