#pragma once

#include <string>

#include "server/core/tcp_server_worker.h"
#include "server/core/transport_thread.h"

namespace tarnwick::monitor {

// The Qt thread in which the connect-mode worker runs: the worker starts with the thread and is
// stopped whenever the thread ends.
class TCPServerThread : public TransportThread {
    Q_OBJECT
public:
    explicit TCPServerThread(const std::string& host = "0.0.0.0", int port = 9001, int discovery_port = 9002,
                             const std::string& token = "", const std::string& monitor_id = "",
                             const std::string& monitor_name = "", TCPServerWorkerOptions options = {},
                             QObject* parent = nullptr);

    TCPServerWorker* worker() const { return static_cast<TCPServerWorker*>(transport_worker()); }
};

} // namespace tarnwick::monitor
