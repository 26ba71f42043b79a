#include "server/core/tcp_client_thread.h"

namespace tarnwick::monitor {

TCPClientThread::TCPClientThread(const std::string& token, const std::string& monitor_id,
                                 const std::string& monitor_name, HubOptions hub_options,
                                 DispatcherOptions dispatcher_options, QObject* parent)
    : TransportThread(
          new TCPClientWorker(token, monitor_id, monitor_name, std::move(hub_options), std::move(dispatcher_options)),
          "hub-worker", parent)
{
}

} // namespace tarnwick::monitor
