#pragma once

#include <string>

#include "server/core/tcp_client_worker.h"
#include "server/core/transport_thread.h"

namespace tarnwick::monitor {

// The Qt thread in which the listen-mode worker runs: the hub runs while the thread runs and is
// stopped whenever the thread ends.
class TCPClientThread : public TransportThread {
    Q_OBJECT
public:
    explicit TCPClientThread(const std::string& token = "", const std::string& monitor_id = "",
                             const std::string& monitor_name = DEFAULT_MONITOR_NAME, HubOptions hub_options = {},
                             DispatcherOptions dispatcher_options = {}, QObject* parent = nullptr);

    TCPClientWorker* worker() const { return static_cast<TCPClientWorker*>(transport_worker()); }
};

} // namespace tarnwick::monitor
