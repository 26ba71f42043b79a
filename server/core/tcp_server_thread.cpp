#include "server/core/tcp_server_thread.h"

namespace tarnwick::monitor {

TCPServerThread::TCPServerThread(const std::string& host, int port, int discovery_port, const std::string& token,
                                 const std::string& monitor_id, const std::string& monitor_name,
                                 TCPServerWorkerOptions options, QObject* parent)
    : TransportThread(
          new TCPServerWorker(host, port, discovery_port, token, monitor_id, monitor_name, std::move(options)),
          "server-worker", parent)
{
}

} // namespace tarnwick::monitor
