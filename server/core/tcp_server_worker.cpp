#include "server/core/tcp_server_worker.h"

#include "platform/callback_guard.h"
#include "server/core/monitor_client_hub.h"

namespace tarnwick::monitor {

TCPServerWorker::TCPServerWorker(std::string host, int port, int discovery_port, std::string token,
                                 std::string monitor_id, std::string monitor_name, TCPServerWorkerOptions options,
                                 QObject* parent)
    : TransportWorker(options.inbound, parent), host_(std::move(host)), port_(port), discovery_port_(discovery_port),
      token_(std::move(token)), monitor_id_(std::move(monitor_id)),
      monitor_name_(monitor_name.empty() ? std::string(DEFAULT_MONITOR_NAME) : std::move(monitor_name)),
      options_(std::move(options))
{
}

TCPServerWorker::~TCPServerWorker()
{
    // Its signals are emitted from inside the server and the responder.
    platform::refuse_destruction_from_inside(server_.get(), "TCPServerWorker");
    platform::refuse_destruction_from_inside(responder_.get(), "TCPServerWorker");
    std::lock_guard lock(mutex_);
    // The server goes before the dispatcher: its readers call into it.
    responder_.reset();
    server_.reset();
    dispatcher_.reset();
}

void TCPServerWorker::start()
{
    std::lock_guard lock(mutex_);
    if (is_running())
        return;
    responder_.reset();
    server_.reset();
    dispatcher_.reset();

    server_ = std::make_unique<TCPServer>(host_, port_, token_, nullptr, options_.server);
    dispatcher_ = std::make_unique<ServerCommandDispatcher>(
        *server_, MonitorIdentity{monitor_id_, monitor_name_, host_, port_}, options_.dispatcher);
    DiscoveryResponderOptions responder_options;
    responder_options.bind_host = discovery_bind_host(host_);
    responder_options.addresses = options_.addresses;
    responder_ = std::make_unique<DiscoveryResponder>(port_, discovery_port_, monitor_name_, monitor_id_,
                                                      std::move(responder_options));

    TCPServer* server = server_.get();
    ServerCommandDispatcher* dispatcher = dispatcher_.get();
    server->on_client_connected = [this](const ClientRecordPtr& r) { post_connection(CLIENT_CONNECTED, r); };
    server->on_client_identified = [this](const ClientRecordPtr& r) { post_connection(CLIENT_IDENTIFIED, r); };
    server->on_client_disconnected = [this, dispatcher](const ClientRecordPtr& r) {
        forward_disconnect(*dispatcher, r);
    };
    server->on_message = [this, dispatcher](const ClientRecordPtr& r, const Json& message) {
        post_message(r, InboundPolicy::bounded, "shown messages", MESSAGE_RECEIVED,
                     message_payload(r, message, without_auth_token));
        dispatcher->handle_message(r, message);
    };
    server->on_error = [this](const std::string& text) { post_error(text); };
    responder_->on_error = [this](const std::string& text) { post_error(text); };
    forward_dispatcher(*dispatcher, without_auth_token);

    try {
        server->start();
        // Every report names the port the server is bound to, also when port 0 was asked for.
        dispatcher->set_identity(MonitorIdentity{monitor_id_, monitor_name_, host_, server->port()});
        responder_->set_tcp_port(server->port());
        responder_->start();
    } catch (const std::exception& e) {
        post_error(e.what());
        stop_locked();
        return;
    }
    set_running(true);
    Json info = Json::object();
    info["host"] = host_;
    info["port"] = server->port();
    info["discovery_port"] = responder_->discovery_port();
    info["auth_enabled"] = !token_.empty();
    info["monitor_id"] = monitor_id_;
    info["monitor_name"] = monitor_name_;
    post_started(std::move(info));
}

bool TCPServerWorker::deliver_own(int signal, const Json& payload)
{
    switch (signal) {
    case CLIENT_CONNECTED:
        emit client_connected(payload);
        return true;
    case MESSAGE_RECEIVED:
        emit message_received(payload);
        return true;
    default:
        return false;
    }
}

void TCPServerWorker::stop()
{
    std::lock_guard lock(mutex_);
    stop_locked();
}

void TCPServerWorker::stop_locked()
{
    if (responder_)
        responder_->stop();
    if (server_)
        server_->stop();
    set_running(false);
    post_stopped();
}

CommandSendResult TCPServerWorker::send_command(const Json& target, const std::string& command, const Json& params)
{
    std::lock_guard lock(mutex_);
    if (!dispatcher_)
        return {};
    return dispatcher_->send_command(target, command, params);
}

void TCPServerWorker::send(const QString& target, const std::string& command, const Json& params)
{
    std::lock_guard lock(mutex_);
    if (!dispatcher_)
        return;
    const std::string target_text = target.toStdString();
    try {
        const CommandSendResult result = send_command(Json(target_text), command, params);
        Json record = Json::object();
        record["id"] = result.id;
        record["target"] = target_text;
        record["command"] = command;
        record["sent"] = result.sent;
        emit command_sent(record);
    } catch (const std::exception& e) {
        post_error(command + " failed: " + e.what());
    }
}

void TCPServerWorker::send_get_status(const QString& target)
{
    send(target, "get_status");
}
void TCPServerWorker::send_unlock_screen(const QString& target)
{
    send(target, "unlock_screen");
}
void TCPServerWorker::send_start_all(const QString& target)
{
    send(target, "start");
}
void TCPServerWorker::send_stop_all(const QString& target)
{
    send(target, "stop");
}
void TCPServerWorker::send_take_screenshot(const QString& target)
{
    send(target, "take_screenshot");
}
void TCPServerWorker::send_check_update(const QString& target)
{
    send(target, "check_update");
}
void TCPServerWorker::send_install_update(const QString& target)
{
    send(target, "install_update");
}

void TCPServerWorker::send_lock_screen(const QString& target, const QString& title, const QString& message,
                                       const QString& reason, bool password_required)
{
    Json params = Json::object();
    if (!title.isEmpty())
        params["title"] = title.toStdString();
    if (!message.isEmpty())
        params["message"] = message.toStdString();
    if (!reason.isEmpty())
        params["reason"] = reason.toStdString();
    params["password_required"] = password_required;
    send(target, "lock_screen", params);
}

} // namespace tarnwick::monitor
