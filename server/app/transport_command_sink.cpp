#include "server/app/transport_command_sink.h"

#include <exception>

#include "server/app/operation_tracker.h"
#include "server/app/transport_binding.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

TransportCommandSink::TransportCommandSink(OperationTracker& tracker, const DeviceRecordMap& devices, ActivityLog& log)
    : tracker_(tracker), devices_(devices), log_(log)
{
}

void TransportCommandSink::set_worker(TransportWorker* worker)
{
    binding_ = nullptr;
    worker_ = worker;
}

void TransportCommandSink::follow(const TransportBinding& binding)
{
    worker_ = nullptr;
    binding_ = &binding;
}

TransportWorker* TransportCommandSink::worker() const
{
    return binding_ ? binding_->worker() : worker_.data();
}

bool TransportCommandSink::send_command(const Json& target, const std::string& command, const Json& params, bool track,
                                        const std::string& operation_title)
{
    if (!target.is_array())
        return send_one(target, command, params, track, operation_title);
    bool any = false;
    for (const auto& name : target)
        any = send_one(name, command, params, track, operation_title) || any;
    return any;
}

bool TransportCommandSink::send_one(const Json& target, const std::string& command, const Json& params, bool track,
                                    const std::string& operation_title)
{
    TransportWorker* worker = this->worker();
    if (!worker || !worker->is_running())
        return false;
    CommandSendResult result;
    try {
        result = worker->send_command(target, command, params.is_null() ? Json::object() : params);
    } catch (const std::exception& e) {
        log_.append_log(std::string("TCP error: ") + e.what());
        return false;
    }
    if (result.sent <= 0)
        return false;
    const std::string target_text = text_of(target).toStdString();
    if (track)
        tracker_.track_command_operation(result.id, target_text, command, operation_title, devices_);
    Json record = Json::object();
    record["id"] = result.id;
    record["target"] = target;
    record["command"] = command;
    record["sent"] = result.sent;
    emit worker->command_sent(record);
    return true;
}

} // namespace tarnwick::monitor
