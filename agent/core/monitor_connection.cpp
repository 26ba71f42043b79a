#include "agent/core/monitor_connection.h"

#include <QUuid>

#include "protocol/messages.h"

namespace tarnwick::agent {

std::string random_hex_id()
{
    const QByteArray hex = QUuid::createUuid().toByteArray(QUuid::Id128);
    return std::string(hex.constData(), static_cast<std::size_t>(hex.size()));
}

MonitorConnection::MonitorConnection(platform::TcpSocketPtr socket, std::string connection_id,
                                     platform::OutboundQueueOptions queue)
    : connection_id_(connection_id.empty() ? random_hex_id() : std::move(connection_id)), socket_(std::move(socket)),
      connected_at_(protocol::utc_now())
{
    if (socket_) {
        host_ = socket_->peer_address();
        port_ = socket_->peer_port();
        outbound_ = std::make_unique<platform::OutboundQueue>(socket_, std::move(queue));
    }
}

std::string MonitorConnection::monitor_id() const
{
    std::lock_guard lock(identity_mutex_);
    return monitor_id_;
}

std::string MonitorConnection::monitor_name() const
{
    std::lock_guard lock(identity_mutex_);
    return monitor_name_;
}

void MonitorConnection::admit(std::string monitor_id, std::string monitor_name)
{
    {
        std::lock_guard lock(identity_mutex_);
        monitor_id_ = std::move(monitor_id);
        monitor_name_ = std::move(monitor_name);
    }
    authenticated_.store(true);
}

Json MonitorConnection::identity() const
{
    Json identity = Json::object();
    identity["connection_id"] = connection_id_;
    {
        std::lock_guard lock(identity_mutex_);
        identity["id"] = monitor_id_;
        identity["name"] = monitor_name_;
    }
    identity["host"] = host_;
    identity["port"] = port_;
    return identity;
}

bool MonitorConnection::write_frame(std::string frame, platform::QueueWait wait)
{
    return outbound_ && outbound_->push(std::move(frame), wait);
}

bool MonitorConnection::write_frame(std::shared_ptr<const std::string> frame, platform::QueueWait wait)
{
    return outbound_ && outbound_->push(std::move(frame), wait);
}

std::string MonitorConnection::send_failure() const
{
    return outbound_ ? outbound_->failure() : std::string();
}

void MonitorConnection::finish_writes(int timeout_ms)
{
    if (outbound_)
        outbound_->finish(timeout_ms);
}

void MonitorConnection::close()
{
    if (!socket_)
        return;
    socket_->shutdown();
    // The writer is done before the descriptor goes.
    outbound_->stop();
    socket_->close();
}

} // namespace tarnwick::agent
