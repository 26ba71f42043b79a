#pragma once

// A thin layer over blocking sockets (POSIX, Winsock on Windows). Sockets are held by shared_ptr
// and closed by their owner: another thread may only shutdown() one to wake its reader.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// A failed socket call; what() is the system's description (or "timed out").
class SocketError : public std::runtime_error {
public:
    SocketError(const std::string& what, int code = 0, bool timeout = false)
        : std::runtime_error(what), code_(code), timeout_(timeout)
    {
    }
    int code() const noexcept { return code_; }
    bool is_timeout() const noexcept { return timeout_; }

private:
    int code_;
    bool timeout_;
};

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

enum class ReadStatus { Data, Closed, Timeout, Error };

struct ReadResult {
    ReadStatus status = ReadStatus::Error;
    std::size_t size = 0; // bytes read when status is Data
    std::string error;    // description when status is Error
};

class TcpSocket;
using TcpSocketPtr = std::shared_ptr<TcpSocket>;

class TcpSocket {
public:
    explicit TcpSocket(NativeSocket fd);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to an IPv4 address or host name; raises SocketError ("timed out" on time-out).
    static TcpSocketPtr connect(const std::string& host, int port, int timeout_ms);

    // Reads at most `size` bytes; timeout_ms < 0 waits without limit.
    ReadResult read(char* buffer, std::size_t size, int timeout_ms = -1);

    // Writes every byte or raises SocketError. A send time-out (set_send_timeout) bounds each
    // blocking step; a peer that is gone gives an error, never a signal.
    void write_all(std::string_view data);

    // Bounds each blocking write; 0 means no bound.
    void set_send_timeout(int timeout_ms);
    void set_keepalive(bool on, int idle_seconds = 30, int interval_seconds = 10, int probes = 3);
    void set_nodelay(bool on);

    // Ends both directions: a blocked read returns Closed. Safe from any thread, more than once.
    void shutdown();
    // Releases the descriptor; only the owner calls it, after its reader is done.
    void close();
    bool is_closed() const { return closed_.load(); }
    bool is_shut_down() const { return shut_.load(); }

    std::string peer_address() const;
    int peer_port() const;
    std::string local_address() const;
    int local_port() const;
    NativeSocket native() const { return fd_; }

private:
    NativeSocket fd_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> shut_{false};
};

class TcpListener;
using TcpListenerPtr = std::shared_ptr<TcpListener>;

class TcpListener {
public:
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds with address reuse and listens; port 0 picks a free port. Raises SocketError.
    static TcpListenerPtr listen(const std::string& host, int port, int backlog = 128);

    // Waits up to timeout_ms (< 0: no limit) for a connection; nullptr on time-out or after
    // shutdown(). Raises SocketError for a failed accept.
    TcpSocketPtr accept(int timeout_ms = -1);

    // Wakes a blocked accept and makes every later accept return nullptr.
    void shutdown();
    void close();
    bool is_shut_down() const { return shut_.load(); }
    int port() const;
    std::string address() const;

private:
    explicit TcpListener(NativeSocket fd);
    NativeSocket fd_;
    std::atomic<bool> shut_{false};
    std::atomic<bool> closed_{false};
};

struct Datagram {
    std::string data;
    std::string address;
    int port = 0;
};

class UdpSocket;
using UdpSocketPtr = std::shared_ptr<UdpSocket>;

class UdpSocket {
public:
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // An unbound socket (the system picks the port at the first send).
    static UdpSocketPtr create();
    // Bound to host:port with address reuse; port 0 picks a free port. Raises SocketError.
    static UdpSocketPtr bind(const std::string& host, int port);

    void set_broadcast(bool on);
    // Sends one datagram; raises SocketError.
    void send_to(std::string_view data, const std::string& address, int port);
    // Waits up to timeout_ms (< 0: no limit); nullopt on time-out or shutdown. Raises SocketError.
    std::optional<Datagram> receive(std::size_t max_size, int timeout_ms);

    void shutdown();
    void close();
    int port() const;

private:
    explicit UdpSocket(NativeSocket fd);
    NativeSocket fd_;
    std::atomic<bool> shut_{false};
    std::atomic<bool> closed_{false};
};

// The local IPv4 address the system would use to reach `peer` (a datagram socket aimed at it,
// port 1, nothing sent); nullopt when there is no route.
std::optional<std::string> local_address_toward(const std::string& peer);

// IPv4 addresses of a host name, in resolver order.
std::vector<std::string> resolve_ipv4(const std::string& host);

// This machine's host name.
std::string host_name();

// Starts the socket library once per process (Winsock); a no-op elsewhere.
void ensure_socket_library();

// Accept errors that pass by themselves (aborted connection, descriptors or buffers exhausted for a
// moment, a connection a firewall refused): an accept loop waits a little and goes on after them.
// `code` is SocketError::code().
bool is_passing_accept_error(int code);

} // namespace tarnwick::platform
