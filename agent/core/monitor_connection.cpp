#include "agent/core/monitor_connection.h"

#include <QUuid>

#include "protocol/messages.h"

namespace tarnwick::agent {

std::string random_hex_id()
{
    const QByteArray hex = QUuid::createUuid().toByteArray(QUuid::Id128);
    return std::string(hex.constData(), static_cast<std::size_t>(hex.size()));
}

MonitorConnection::MonitorConnection(platform::TcpSocketPtr socket, std::string connection_id)
    : connection_id_(connection_id.empty() ? random_hex_id() : std::move(connection_id)), socket_(std::move(socket)),
      connected_at_(protocol::utc_now())
{
    if (socket_) {
        host_ = socket_->peer_address();
        port_ = socket_->peer_port();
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

bool MonitorConnection::write_frame(std::string_view frame)
{
    if (!socket_)
        return false;
    std::lock_guard lock(send_lock_);
    try {
        socket_->write_all(frame);
        return true;
    } catch (const platform::SocketError&) {
        // A monitor that stopped reading (send time-out) or a dead peer: wake the reader so the
        // connection ends instead of blocking every later writer.
        socket_->shutdown();
        return false;
    }
}

void MonitorConnection::close()
{
    if (!socket_)
        return;
    socket_->shutdown();
    std::lock_guard lock(send_lock_);
    socket_->close();
}

} // namespace tarnwick::agent
