#include "agent/core/tcp_transport.h"

#include <algorithm>
#include <cmath>

#include "platform/callback_guard.h"
#include "platform/thread_entry.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/messages.h"

namespace tarnwick::agent {

namespace {
constexpr std::size_t READ_SIZE = 4096;
}

std::chrono::milliseconds seconds_to_ms(double seconds)
{
    if (!(seconds > 0) || !std::isfinite(seconds))
        return std::chrono::milliseconds(0);
    seconds = std::min(seconds, 1e9); // beyond any useful wait, and still a valid count
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

TCPAgentTransport::TCPAgentTransport(std::string server_host, int server_port, std::string pc_name, std::string version,
                                     std::vector<std::string> capabilities, std::string auth_token,
                                     double reconnect_delay_seconds, double heartbeat_interval_seconds,
                                     TransportOptions options)
    : server_host_(std::move(server_host)), server_port_(server_port),
      pc_name_(pc_name.empty() ? platform::host_name() : std::move(pc_name)), version_(std::move(version)),
      capabilities_(std::move(capabilities)), auth_token_(std::move(auth_token)),
      reconnect_delay_seconds_(reconnect_delay_seconds), heartbeat_interval_seconds_(heartbeat_interval_seconds),
      options_(std::move(options)), pause_(options_.pause ? options_.pause : std::make_shared<SteadyPause>())
{
}

TCPAgentTransport::~TCPAgentTransport()
{
    if (runs_on_own_thread())
        platform::refuse_destruction("TCPAgentTransport");
    stop();
    for (std::thread* t : {&connection_thread_, &heartbeat_thread_})
        if (t->joinable())
            t->join();
}

bool TCPAgentTransport::runs_on_own_thread()
{
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard life(lifecycle_mutex_);
        if (connection_thread_.joinable() && connection_thread_.get_id() == self)
            return true;
    }
    std::lock_guard lock(heartbeat_mutex_);
    return heartbeat_thread_.joinable() && heartbeat_thread_.get_id() == self;
}

void TCPAgentTransport::start()
{
    std::lock_guard life(lifecycle_mutex_);
    if (running_.load())
        return;
    // Threads of an earlier run have ended by now (stop joined them or they saw the flag).
    if (connection_thread_.joinable())
        connection_thread_.join();
    {
        std::lock_guard lock(heartbeat_mutex_);
        if (heartbeat_thread_.joinable())
            heartbeat_thread_.join();
    }
    pause_->reset();
    running_.store(true);
    try {
        connection_thread_ = platform::start_thread(TRANSPORT_CONNECTION_THREAD, [this] { run(); });
    } catch (...) {
        running_.store(false);
        throw;
    }
}

void TCPAgentTransport::stop()
{
    std::lock_guard life(lifecycle_mutex_);
    running_.store(false);
    connected_.store(false);
    announced_.store(false);
    pause_->interrupt();
    if (auto socket = current_socket())
        socket->shutdown();
    const auto self = std::this_thread::get_id();
    if (connection_thread_.joinable() && connection_thread_.get_id() != self)
        connection_thread_.join();
    std::thread heartbeat;
    {
        std::lock_guard lock(heartbeat_mutex_);
        if (heartbeat_thread_.joinable() && heartbeat_thread_.get_id() != self)
            heartbeat.swap(heartbeat_thread_);
    }
    if (heartbeat.joinable())
        heartbeat.join();
}

platform::TcpSocketPtr TCPAgentTransport::current_socket() const
{
    std::lock_guard lock(socket_mutex_);
    return socket_;
}

void TCPAgentTransport::report_error(const std::string& text)
{
    if (on_error)
        platform::call_guarded([&] { on_error(text); });
}

void TCPAgentTransport::run()
{
    while (running_.load()) {
        platform::TcpSocketPtr socket;
        try {
            socket = platform::TcpSocket::connect(server_host_, server_port_, options_.connect_timeout_ms);
        } catch (const std::exception& e) {
            if (running_.load())
                report_error(std::string("connection failed: ") + e.what());
        }
        if (socket)
            serve(socket);
        if (!running_.load())
            break;
        pause_->wait(TransportPause::Kind::Reconnect, seconds_to_ms(reconnect_delay_seconds_));
    }
}

void TCPAgentTransport::serve(const platform::TcpSocketPtr& socket)
{
    socket->set_send_timeout(options_.send_timeout_ms);
    socket->set_keepalive(true, options_.keepalive_idle_seconds, options_.keepalive_interval_seconds,
                          options_.keepalive_probes);
    bool hello_ok = false;
    // Held here to the end, so that the writer is stopped before the socket is closed.
    std::shared_ptr<platform::OutboundQueue> own_queue;
    {
        std::lock_guard lock(socket_mutex_);
        if (!running_.load()) {
            socket->close();
            return;
        }
        socket_ = socket;
        queue_.reset();
    }
    send_failure_reported_.store(false);
    hello_written_.store(false);
    connected_.store(true);
    announced_.store(true);
    if (on_connected)
        platform::call_guarded([&] { on_connected(); },
                               [&](const char* what) { report_error(std::string("connect handler failed: ") + what); });
    try {
        const Json hello = protocol::hello(pc_name_, version_, capabilities_,
                                           auth_token_.empty() ? std::nullopt : protocol::OptText(auth_token_));
        std::string frame = protocol::encode_message(hello);
        platform::OutboundQueueOptions queue;
        queue.max_bytes = options_.max_queued_bytes;
        queue.wait_above_bytes = options_.wait_above_bytes;
        queue.send_timeout_ms = options_.send_timeout_ms;
        queue.thread_name = TRANSPORT_WRITER_THREAD;
        own_queue = std::make_shared<platform::OutboundQueue>(socket, std::move(queue));
        // The hello is the queue's first frame, queued before any sender can see the queue, so
        // that nothing overtakes it.
        std::lock_guard lock(socket_mutex_);
        if (socket_ == socket && own_queue->push(std::move(frame))) {
            queue_ = own_queue;
            hello_written_.store(true);
            hello_ok = true;
        } else if (!own_queue->failure().empty()) {
            report_error(own_queue->failure());
        }
    } catch (const std::exception& e) {
        report_error(std::string("send failed: ") + e.what());
    }
    if (hello_ok) {
        try {
            ensure_heartbeat();
        } catch (const std::exception& e) {
            // Without heartbeats the monitor would drop us anyway: end it and try again later.
            report_error(std::string("connection failed: cannot start the heartbeat: ") + e.what());
            hello_ok = false;
        }
    }

    protocol::MessageBuffer buffer;
    char data[READ_SIZE];
    while (hello_ok && running_.load() && connected_.load()) {
        auto result = socket->read(data, sizeof data, -1);
        if (result.status == platform::ReadStatus::Closed)
            break;
        if (result.status == platform::ReadStatus::Timeout)
            continue;
        if (result.status == platform::ReadStatus::Error) {
            if (running_.load())
                report_error("connection failed: " +
                             (result.error.empty() ? std::string("read failed") : result.error));
            break;
        }
        // Fed one line at a time, so that a bad line costs only itself, and each line is handled
        // in the order it came: the good lines before a bad one are delivered before it is
        // reported, and the lines behind it in the same read are delivered right after.
        std::string_view rest(data, result.size);
        while (!rest.empty()) {
            const auto cut = rest.find(protocol::MESSAGE_DELIMITER);
            const auto piece = cut == std::string_view::npos ? rest.size() : cut + 1;
            std::vector<Json> messages;
            std::string failure;
            try {
                messages = buffer.feed(rest.substr(0, piece));
            } catch (const protocol::ProtocolError& e) {
                failure = e.what();
            }
            rest.remove_prefix(piece);
            for (const auto& message : messages)
                deliver(message);
            if (!failure.empty())
                report_error("invalid message from server: " + failure);
        }
    }
    // The writer gave the monitor up; the read saw only the socket end.
    if (own_queue && own_queue->failed())
        report_send_failure(own_queue->failure());
    end_connection(socket);
    // The writer is done before the descriptor goes.
    if (own_queue)
        own_queue->stop();
    socket->close();
}

void TCPAgentTransport::report_send_failure(const std::string& text)
{
    if (!send_failure_reported_.exchange(true))
        report_error(text);
}

void TCPAgentTransport::deliver(const Json& message)
{
    if (on_message)
        platform::call_guarded([&] { on_message(message); },
                               [&](const char* what) { report_error(std::string("message handler failed: ") + what); });
}

void TCPAgentTransport::end_connection(const platform::TcpSocketPtr& socket)
{
    {
        std::lock_guard lock(socket_mutex_);
        if (socket_ != socket)
            return;
        socket_.reset();
        connected_.store(false);
        hello_written_.store(false);
        // Kept alive by the connection thread, which stops it before closing the socket.
        queue_.reset();
    }
    socket->shutdown();
    if (announced_.exchange(false) && running_.load() && on_disconnected)
        platform::call_guarded(
            [&] { on_disconnected(); },
            [&](const char* what) { report_error(std::string("disconnect handler failed: ") + what); });
}

void TCPAgentTransport::ensure_heartbeat()
{
    std::lock_guard lock(heartbeat_mutex_);
    if (heartbeat_alive_)
        return;
    if (heartbeat_thread_.joinable())
        heartbeat_thread_.join();
    heartbeat_alive_ = true;
    try {
        heartbeat_thread_ = platform::start_thread(TRANSPORT_HEARTBEAT_THREAD, [this] { heartbeat_loop(); });
    } catch (...) {
        heartbeat_alive_ = false;
        throw;
    }
}

void TCPAgentTransport::heartbeat_loop()
{
    for (;;) {
        {
            std::lock_guard lock(heartbeat_mutex_);
            if (!running_.load() || !connected_.load()) {
                heartbeat_alive_ = false;
                return;
            }
        }
        pause_->wait(TransportPause::Kind::Heartbeat, seconds_to_ms(heartbeat_interval_seconds_));
        if (!running_.load() || !connected_.load())
            continue;
        Json state = nullptr;
        if (heartbeat_state_provider)
            platform::call_guarded(
                [&] { state = heartbeat_state_provider(); },
                [&](const char* what) { report_error(std::string("heartbeat state failed: ") + what); });
        send(protocol::heartbeat(pc_name_, state));
    }
}

bool TCPAgentTransport::send(const Json& message)
{
    if (!connected_.load())
        return false;
    platform::TcpSocketPtr socket;
    std::shared_ptr<platform::OutboundQueue> queue;
    {
        std::lock_guard lock(socket_mutex_);
        socket = socket_;
        queue = queue_;
    }
    // Also false inside on_connected, before the hello has gone out.
    if (!socket || !queue || !hello_written_.load())
        return false;
    std::string frame;
    try {
        frame = protocol::encode_message(message);
    } catch (const protocol::ProtocolError& e) {
        report_error(std::string("send failed: ") + e.what());
        end_connection(socket);
        return false;
    }
    if (queue->push(std::move(frame), platform::wait_here()))
        return true;
    // Refused without a failure: the connection is ending anyway.
    if (const std::string failure = queue->failure(); !failure.empty()) {
        report_send_failure(failure);
        end_connection(socket);
    }
    return false;
}

bool TCPAgentTransport::send_to_monitor(const Json&, const Json& message)
{
    return send(message);
}

} // namespace tarnwick::agent
