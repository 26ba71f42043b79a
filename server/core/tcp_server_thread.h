#pragma once

#include <QThread>

#include <string>

#include "server/core/tcp_server_worker.h"

namespace tarnwick::monitor {

// The Qt thread in which the connect-mode worker runs: the worker starts with the thread and is
// stopped whenever the thread ends.
class TCPServerThread : public QThread {
    Q_OBJECT
public:
    explicit TCPServerThread(const std::string& host = "0.0.0.0", int port = 9001, int discovery_port = 9002,
                             const std::string& token = "", const std::string& monitor_id = "",
                             const std::string& monitor_name = "", TCPServerWorkerOptions options = {},
                             QObject* parent = nullptr);
    ~TCPServerThread() override;

    TCPServerWorker* worker() const { return worker_; }

    // Stops the worker from the calling thread, ends the event loop and waits up to 3 s.
    bool stop();

private:
    TCPServerWorker* worker_;
};

} // namespace tarnwick::monitor
