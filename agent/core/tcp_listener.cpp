#include "agent/core/tcp_listener.h"

#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/accept_loop.h"
#include "platform/callback_guard.h"
#include "platform/thread_entry.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/handshake.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"

namespace tarnwick::agent {

using protocol::as_text;
using protocol::find_member;

namespace {

constexpr std::size_t READ_SIZE = 4096;
constexpr int LISTEN_BACKLOG = 100;

// The member as text when present and not empty.
std::string text_member(const Json& message, std::string_view key)
{
    const Json* v = find_member(message, key);
    return v ? as_text(*v) : std::string();
}

} // namespace

AgentTCPListener::AgentTCPListener(std::string host, int port, std::string pc_name, std::string device_id,
                                   std::string version, std::vector<std::string> capabilities, std::string auth_token,
                                   ListenerOptions options)
    : host_(host.empty() ? std::string("0.0.0.0") : std::move(host)), port_(port),
      pc_name_(pc_name.empty() ? platform::host_name() : std::move(pc_name)),
      device_id_(device_id.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()
                                   : std::move(device_id)),
      version_(std::move(version)), capabilities_(std::move(capabilities)), auth_token_(std::move(auth_token)),
      options_(options), waiting_(options.max_waiting_connections)
{
}

AgentTCPListener::~AgentTCPListener()
{
    if (runs_on_own_thread())
        platform::refuse_destruction("AgentTCPListener");
    stop();
    join_readers();
}

bool AgentTCPListener::runs_on_own_thread()
{
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard life(lifecycle_mutex_);
        if (accept_thread_.joinable() && accept_thread_.get_id() == self)
            return true;
    }
    std::lock_guard lock(readers_mutex_);
    for (const auto& [key, thread] : readers_)
        if (thread.get_id() == self)
            return true;
    return false;
}

std::thread AgentTCPListener::launch(std::string name, std::function<void()> body)
{
    if (options_.start_thread)
        return options_.start_thread(std::move(name), std::move(body));
    return platform::start_thread(std::move(name), std::move(body));
}

int AgentTCPListener::port() const
{
    return running_.load() ? bound_port_.load() : port_;
}

bool AgentTCPListener::connected() const
{
    std::lock_guard lock(connections_lock_);
    for (const auto& c : connections_)
        if (c->authenticated())
            return true;
    return false;
}

std::vector<Json> AgentTCPListener::identities() const
{
    std::vector<Json> out;
    std::lock_guard lock(connections_lock_);
    for (const auto& c : connections_)
        if (c->authenticated())
            out.push_back(c->identity());
    return out;
}

void AgentTCPListener::start()
{
    std::lock_guard life(lifecycle_mutex_);
    if (running_.load())
        return;
    if (port_ < 0 || port_ > 65535)
        throw platform::SocketError("port out of range: " + std::to_string(port_));
    // An accept thread left from an earlier run has ended by now; release it before a new one.
    if (accept_thread_.joinable())
        accept_thread_.join();
    auto listener = platform::TcpListener::listen(host_, port_, LISTEN_BACKLOG);
    listener_ = listener;
    bound_port_.store(listener->port());
    running_.store(true);
    try {
        accept_thread_ = launch(LISTENER_ACCEPT_THREAD, [this, listener] { accept_loop(listener); });
    } catch (...) {
        running_.store(false);
        listener_.reset();
        listener->close();
        throw;
    }
}

void AgentTCPListener::stop()
{
    std::unique_lock life(lifecycle_mutex_);
    running_.store(false);
    platform::TcpListenerPtr listener = std::move(listener_);
    if (listener)
        listener->shutdown();
    if (accept_thread_.joinable() && accept_thread_.get_id() != std::this_thread::get_id())
        accept_thread_.join();
    if (listener)
        listener->close();

    std::vector<ConnectionPtr> snapshot;
    {
        std::lock_guard lock(connections_lock_);
        snapshot.swap(connections_);
    }
    // The readers close their own sockets once their blocked read returns.
    for (const auto& c : snapshot)
        if (c->socket())
            c->socket()->shutdown();
    life.unlock();
    join_readers();
}

void AgentTCPListener::report_error(const std::string& text)
{
    if (on_error)
        platform::call_guarded([&] { on_error(text); });
}

void AgentTCPListener::accept_loop(platform::TcpListenerPtr listener)
{
    platform::AcceptLoop loop;
    loop.accept = [&] {
        reap_finished_readers();
        return listener->accept(-1);
    };
    loop.on_error = [this](const platform::SocketError& e) { report_error(std::string("accept failed: ") + e.what()); };
    loop.retry_ms = options_.accept_retry_ms;
    loop.on_accepted = [this](platform::TcpSocketPtr socket) {
        platform::OutboundQueueOptions queue;
        queue.max_bytes = options_.max_queued_bytes;
        queue.wait_above_bytes = options_.wait_above_bytes;
        queue.send_timeout_ms = options_.send_timeout_ms;
        queue.thread_name = LISTENER_WRITER_THREAD;
        queue.start_thread = options_.start_thread;
        auto connection = std::make_shared<MonitorConnection>(socket, std::string(), std::move(queue));
        {
            std::lock_guard lock(connections_lock_);
            connections_.push_back(connection);
        }
        drop_waiting(waiting_.add(socket));
        start_reader(std::move(connection));
    };
    platform::run_accept_loop(loop, running_);
}

void AgentTCPListener::drop_waiting(const std::vector<platform::TcpSocketPtr>& dropped)
{
    for (const auto& socket : dropped) {
        std::string host;
        bool admitted_meanwhile = false;
        {
            std::lock_guard lock(connections_lock_);
            for (auto it = connections_.begin(); it != connections_.end(); ++it) {
                if ((*it)->socket() != socket)
                    continue;
                host = (*it)->host();
                admitted_meanwhile = (*it)->authenticated();
                if (!admitted_meanwhile)
                    connections_.erase(it);
                break;
            }
        }
        if (admitted_meanwhile)
            continue;
        // Its reader wakes, closes the socket and ends.
        socket->shutdown();
        report_error(host + ": dropped, too many connections waiting for their hello");
    }
}

void AgentTCPListener::start_reader(ConnectionPtr connection)
{
    std::string failure;
    {
        std::lock_guard lock(readers_mutex_);
        const unsigned long long key = next_reader_++;
        try {
            readers_.emplace(key, launch(LISTENER_READER_THREAD, [this, key, connection] {
                                 read_loop(connection);
                                 std::lock_guard done(readers_mutex_);
                                 finished_readers_.push_back(key);
                             }));
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    }
    // No thread for this one: refuse it and keep serving the others.
    {
        std::lock_guard lock(connections_lock_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
    }
    connection->close();
    report_error(connection->host() + ": connection refused, cannot start its reader: " + failure);
}

void AgentTCPListener::reap_finished_readers()
{
    std::vector<std::thread> done;
    {
        std::lock_guard lock(readers_mutex_);
        for (auto key : finished_readers_) {
            auto it = readers_.find(key);
            if (it != readers_.end()) {
                done.push_back(std::move(it->second));
                readers_.erase(it);
            }
        }
        finished_readers_.clear();
    }
    for (auto& t : done)
        if (t.joinable())
            t.join();
}

void AgentTCPListener::join_readers()
{
    std::map<unsigned long long, std::thread> all;
    {
        std::lock_guard lock(readers_mutex_);
        all.swap(readers_);
        finished_readers_.clear();
    }
    for (auto& [key, thread] : all) {
        if (thread.get_id() == std::this_thread::get_id()) {
            // stop() from inside a callback: this reader is joined by a later stop or the destructor.
            std::lock_guard lock(readers_mutex_);
            readers_.emplace(key, std::move(thread));
            continue;
        }
        if (thread.joinable())
            thread.join();
    }
}

void AgentTCPListener::read_loop(ConnectionPtr connection)
{
    const auto& socket = connection->socket();
    protocol::MessageBuffer buffer;
    std::string error;
    char data[READ_SIZE];
    // The hello must arrive within the time-out of acceptance, however the peer spaces its bytes.
    const auto hello_deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.handshake_timeout_ms);
    bool keep = true;
    try {
        while (keep && running_.load()) {
            const int timeout_ms = connection->authenticated() ? -1 : platform::milliseconds_until(hello_deadline);
            auto result = socket->read(data, sizeof data, timeout_ms);
            if (result.status == platform::ReadStatus::Closed)
                break;
            if (result.status == platform::ReadStatus::Timeout) {
                error = "timed out";
                break;
            }
            if (result.status == platform::ReadStatus::Error) {
                error = result.error.empty() ? std::string("read failed") : result.error;
                break;
            }
            auto messages = buffer.feed(std::string_view(data, result.size));
            for (const auto& message : messages) {
                if (!handle_message(connection, message)) {
                    keep = false;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // An answer that ends the connection (a refusal, a probe's response) goes out before it closes.
    if (!keep && running_.load())
        connection->finish_writes(options_.send_timeout_ms);
    if (!error.empty())
        report_error(connection->host() + ": " + error);
    waiting_.remove(socket);
    // The writer gave the monitor up; its reader saw only the socket end.
    if (const std::string failure = connection->send_failure(); !failure.empty() && error.empty())
        report_error(connection->host() + ": " + failure);

    {
        std::lock_guard lock(connections_lock_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (*it == connection) {
                connections_.erase(it);
                break;
            }
        }
    }
    const bool was_authenticated = connection->authenticated();
    connection->close();
    if (was_authenticated && on_disconnected)
        platform::call_guarded(
            [&] { on_disconnected(connection->identity()); },
            [&](const char* what) { report_error(connection->host() + ": disconnect handler failed: " + what); });
}

bool AgentTCPListener::handle_message(const ConnectionPtr& connection, const Json& message)
{
    protocol::validate_message(message);
    const std::string type = protocol::string_or(message, "type");

    const auto authorized = [&] { return protocol::token_authorized(auth_token_, message); };
    if (type == protocol::TYPE_DISCOVERY_REQUEST) {
        if (!authorized())
            write(connection, protocol::auth_failed_error(message));
        else
            write(connection,
                  protocol::discovery_response(message.at("id"), pc_name_, device_id_, version_, capabilities_));
        return false;
    }

    if (type == protocol::TYPE_HELLO) {
        if (!authorized()) {
            write(connection, protocol::auth_failed_error(message));
            return false;
        }
        const std::string pc_name = text_member(message, "pc_name");
        std::string monitor_id = text_member(message, "monitor_id");
        if (monitor_id.empty())
            monitor_id = pc_name.empty() ? connection->connection_id() : pc_name;
        std::string monitor_name = text_member(message, "monitor_name");
        if (monitor_name.empty())
            monitor_name = pc_name.empty() ? connection->host() : pc_name;
        const bool first = !connection->authenticated();
        connection->admit(std::move(monitor_id), std::move(monitor_name));
        waiting_.remove(connection->socket());
        if (first)
            connection->socket()->set_keepalive(true, options_.keepalive_idle_seconds,
                                                options_.keepalive_interval_seconds, options_.keepalive_probes);
        if (on_connected)
            platform::call_guarded(
                [&] { on_connected(connection->identity()); },
                [&](const char* what) { report_error(connection->host() + ": connect handler failed: " + what); });
        return true;
    }

    if (!connection->authenticated()) {
        write(connection, protocol::auth_required_error(protocol::AGENT_AUTH_REQUIRED_TEXT));
        return false;
    }

    Json stamped = message;
    stamped["_source_monitor"] = connection->identity();
    if (on_message) {
        std::lock_guard command(command_lock_);
        platform::call_guarded(
            [&] { on_message(stamped); },
            [&](const char* what) { report_error(connection->host() + ": message handler failed: " + what); });
    }
    return true;
}

bool AgentTCPListener::write(const ConnectionPtr& connection, const Json& message)
{
    std::string frame;
    try {
        frame = protocol::encode_message(message);
    } catch (const protocol::ProtocolError&) {
        return false;
    }
    return connection->write_frame(std::move(frame), platform::wait_here());
}

bool AgentTCPListener::send(const Json& message)
{
    std::shared_ptr<const std::string> frame;
    try {
        frame = std::make_shared<const std::string>(protocol::encode_message(message));
    } catch (const protocol::ProtocolError&) {
        return false;
    }
    std::vector<ConnectionPtr> snapshot;
    {
        std::lock_guard lock(connections_lock_);
        snapshot = connections_;
    }
    const platform::QueueWait wait = platform::wait_here();
    bool any = false;
    for (const auto& c : snapshot)
        if (c->authenticated() && c->write_frame(frame, wait))
            any = true;
    return any;
}

bool AgentTCPListener::send_to_monitor(const Json& monitor, const Json& message)
{
    std::string connection_id;
    std::string monitor_id;
    if (monitor.is_object()) {
        connection_id = text_member(monitor, "connection_id");
        monitor_id = text_member(monitor, "id");
    } else {
        connection_id = as_text(monitor);
    }
    ConnectionPtr target;
    {
        std::lock_guard lock(connections_lock_);
        for (const auto& c : connections_) {
            if (!connection_id.empty() && c->connection_id() == connection_id && c->authenticated()) {
                target = c;
                break;
            }
        }
        if (!target && !monitor_id.empty()) {
            for (const auto& c : connections_) {
                if (c->authenticated() && c->monitor_id() == monitor_id) {
                    target = c;
                    break;
                }
            }
        }
    }
    if (!target)
        return false;
    return write(target, message);
}

} // namespace tarnwick::agent
