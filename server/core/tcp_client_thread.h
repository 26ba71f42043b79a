#pragma once

#include <QThread>

#include <string>

#include "server/core/tcp_client_worker.h"

namespace tarnwick::monitor {

// The Qt thread in which the listen-mode worker runs: the hub runs while the thread runs and is
// stopped whenever the thread ends.
class TCPClientThread : public QThread {
    Q_OBJECT
public:
    explicit TCPClientThread(const std::string& token = "", const std::string& monitor_id = "",
                             const std::string& monitor_name = DEFAULT_MONITOR_NAME, HubOptions hub_options = {},
                             DispatcherOptions dispatcher_options = {}, QObject* parent = nullptr);
    ~TCPClientThread() override;

    TCPClientWorker* worker() const { return worker_; }

    // Stops the worker from the calling thread, ends the event loop and waits up to 3 s.
    bool stop();

private:
    TCPClientWorker* worker_;
};

} // namespace tarnwick::monitor
