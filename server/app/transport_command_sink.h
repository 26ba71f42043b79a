#pragma once

// The console's one way out for commands: the current transport worker's dispatcher. A command is
// tracked and announced (`command_sent` on the worker) only when at least one agent connection
// was written; with the transport stopped nothing is sent, logged or shown.

#include <QPointer>

#include <string>

#include "server/app/console_services.h"
#include "server/core/transport_worker.h"

namespace tarnwick::monitor {

class OperationTracker;
class TransportBinding;

class TransportCommandSink : public CommandSink {
public:
    // `devices` gives the PCs an operation to "ALL" waits for.
    TransportCommandSink(OperationTracker& tracker, const DeviceRecordMap& devices, ActivityLog& log);

    // One fixed worker (forgotten when it is deleted).
    void set_worker(TransportWorker* worker);
    // Always the worker of the binding's current thread, whichever that is.
    void follow(const TransportBinding& binding);
    TransportWorker* worker() const;

    // A list target sends to each of its names in turn.
    bool send_command(const Json& target, const std::string& command, const Json& params = Json::object(),
                      bool track = false, const std::string& operation_title = {}) override;

private:
    bool send_one(const Json& target, const std::string& command, const Json& params, bool track,
                  const std::string& operation_title);

    OperationTracker& tracker_;
    const DeviceRecordMap& devices_;
    ActivityLog& log_;
    QPointer<TransportWorker> worker_;
    const TransportBinding* binding_ = nullptr;
};

} // namespace tarnwick::monitor
