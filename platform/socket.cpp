#include "platform/socket.h"

#include <chrono>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tarnwick::platform {
namespace {

#ifdef _WIN32
constexpr NativeSocket INVALID = static_cast<NativeSocket>(INVALID_SOCKET);
int last_error()
{
    return WSAGetLastError();
}
std::string error_text(int code)
{
    char buf[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "socket error " + std::to_string(code) : s;
}
bool would_block(int code)
{
    return code == WSAEWOULDBLOCK || code == WSAETIMEDOUT;
}
bool interrupted(int code)
{
    return code == WSAEINTR;
}
void close_native(NativeSocket fd)
{
    closesocket(static_cast<SOCKET>(fd));
}
int poll_one(NativeSocket fd, short events, int timeout_ms)
{
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(fd);
    p.events = events;
    int r = WSAPoll(&p, 1, timeout_ms);
    return r;
}
constexpr short POLL_IN = POLLRDNORM;
constexpr short POLL_OUT = POLLWRNORM;
#else
constexpr NativeSocket INVALID = -1;
int last_error()
{
    return errno;
}
std::string error_text(int code)
{
    return std::strerror(code);
}
bool would_block(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}
bool interrupted(int code)
{
    return code == EINTR;
}
void close_native(NativeSocket fd)
{
    ::close(fd);
}
int poll_one(NativeSocket fd, short events, int timeout_ms)
{
    pollfd p{};
    p.fd = fd;
    p.events = events;
    return ::poll(&p, 1, timeout_ms);
}
constexpr short POLL_IN = POLLIN;
constexpr short POLL_OUT = POLLOUT;
#endif

[[noreturn]] void raise_last(const std::string& context = {})
{
    int code = last_error();
    std::string text = error_text(code);
    throw SocketError(context.empty() ? text : context + ": " + text, code);
}

NativeSocket make_socket(int type)
{
    ensure_socket_library();
#ifdef _WIN32
    SOCKET s = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        raise_last();
    return static_cast<NativeSocket>(s);
#else
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        raise_last();
    return fd;
#endif
}

void set_nonblocking(NativeSocket fd, bool on)
{
#ifdef _WIN32
    u_long mode = on ? 1 : 0;
    ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &mode);
#else
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
#endif
}

void set_int_option(NativeSocket fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

sockaddr_in make_address(const std::string& host, int port)
{
    if (port < 0 || port > 65535)
        throw SocketError("port must be 0-65535");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (host.empty() || host == "0.0.0.0") {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        return addr;
    }
    if (host == "<broadcast>" || host == "255.255.255.255") {
        addr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return addr;
    }
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1)
        return addr;
    auto found = resolve_ipv4(host);
    if (found.empty())
        throw SocketError("could not resolve host: " + host);
    inet_pton(AF_INET, found.front().c_str(), &addr.sin_addr);
    return addr;
}

std::string address_text(const sockaddr_in& addr)
{
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return buf;
}

bool name_of(NativeSocket fd, bool peer, sockaddr_in& out)
{
    socklen_t len = sizeof out;
    int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&out), &len)
                 : ::getsockname(fd, reinterpret_cast<sockaddr*>(&out), &len);
    return r == 0;
}

// Slices long waits so a shutdown flag is noticed promptly on sockets that shutdown cannot wake.
constexpr int WAIT_SLICE_MS = 100;

// Waits for `events` until timeout_ms (< 0: no limit) or until `stop` is set. 1 ready, 0 time-out
// or stopped, -1 error.
int wait_for(NativeSocket fd, short events, int timeout_ms, const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (stop.load())
            return 0;
        int slice = WAIT_SLICE_MS;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return 0;
            if (left < slice)
                slice = static_cast<int>(left);
        }
        int r = poll_one(fd, events, slice);
        if (r > 0)
            return stop.load() ? 0 : 1;
        if (r < 0 && !interrupted(last_error()))
            return -1;
    }
}

} // namespace

void ensure_socket_library()
{
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

std::vector<std::string> resolve_ipv4(const std::string& host)
{
    ensure_socket_library();
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        std::string text = address_text(*reinterpret_cast<sockaddr_in*>(p->ai_addr));
        bool seen = false;
        for (const auto& s : out)
            seen = seen || s == text;
        if (!seen)
            out.push_back(text);
    }
    ::freeaddrinfo(res);
    return out;
}

std::string host_name()
{
    ensure_socket_library();
    char buf[256] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    return buf;
}

std::optional<std::string> local_address_toward(const std::string& peer)
{
    try {
        NativeSocket fd = make_socket(SOCK_DGRAM);
        sockaddr_in addr = make_address(peer, 1);
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        sockaddr_in local{};
        bool ok = r == 0 && name_of(fd, false, local);
        close_native(fd);
        if (!ok)
            return std::nullopt;
        std::string text = address_text(local);
        if (text == "0.0.0.0")
            return std::nullopt;
        return text;
    } catch (const SocketError&) {
        return std::nullopt;
    }
}

// ---- TcpSocket ----

TcpSocket::TcpSocket(NativeSocket fd) : fd_(fd)
{
#ifdef SO_NOSIGPIPE
    set_int_option(fd_, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
}

TcpSocket::~TcpSocket()
{
    close();
}

TcpSocketPtr TcpSocket::connect(const std::string& host, int port, int timeout_ms)
{
    sockaddr_in addr = make_address(host, port);
    NativeSocket fd = make_socket(SOCK_STREAM);
    auto sock = std::make_shared<TcpSocket>(fd);
    set_nonblocking(fd, true);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0) {
        int code = last_error();
#ifdef _WIN32
        bool pending = code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
#else
        bool pending = code == EINPROGRESS || code == EINTR;
#endif
        if (!pending)
            throw SocketError(error_text(code), code);
        std::atomic<bool> never{false};
        int w = wait_for(fd, POLL_OUT, timeout_ms, never);
        if (w == 0)
            throw SocketError("timed out", 0, true);
        if (w < 0)
            raise_last();
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0)
            throw SocketError(error_text(err), err);
    }
    set_nonblocking(fd, false);
    return sock;
}

ReadResult TcpSocket::read(char* buffer, std::size_t size, int timeout_ms)
{
    ReadResult result;
    if (closed_.load() || shut_.load()) {
        result.status = ReadStatus::Closed;
        return result;
    }
    if (timeout_ms >= 0) {
        for (;;) {
            int r = poll_one(fd_, POLL_IN, timeout_ms);
            if (r > 0)
                break;
            if (r == 0) {
                result.status = ReadStatus::Timeout;
                return result;
            }
            if (!interrupted(last_error())) {
                result.error = error_text(last_error());
                return result;
            }
        }
    }
    for (;;) {
#ifdef _WIN32
        int n = ::recv(static_cast<SOCKET>(fd_), buffer, static_cast<int>(size), 0);
#else
        ssize_t n = ::recv(fd_, buffer, size, 0);
#endif
        if (n > 0) {
            result.status = ReadStatus::Data;
            result.size = static_cast<std::size_t>(n);
            return result;
        }
        if (n == 0 || shut_.load()) {
            result.status = ReadStatus::Closed;
            return result;
        }
        int code = last_error();
        if (interrupted(code))
            continue;
        if (would_block(code)) {
            result.status = ReadStatus::Timeout;
            return result;
        }
        result.error = error_text(code);
        return result;
    }
}

void TcpSocket::write_all(std::string_view data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        if (closed_.load() || shut_.load())
            throw SocketError("socket is closed");
#ifdef _WIN32
        int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
        int n = ::send(static_cast<SOCKET>(fd_), p, chunk, 0);
#else
        ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
#endif
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        int code = last_error();
        if (n < 0 && interrupted(code))
            continue;
        if (n < 0 && would_block(code))
            throw SocketError("timed out", code, true);
        throw SocketError(n == 0 ? "connection closed" : error_text(code), code);
    }
}

void TcpSocket::set_send_timeout(int timeout_ms)
{
#ifdef _WIN32
    DWORD ms = static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms);
    ::setsockopt(static_cast<SOCKET>(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    if (timeout_ms > 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
    }
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

void TcpSocket::set_keepalive(bool on, int idle_seconds, int interval_seconds, int probes)
{
    set_int_option(fd_, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
    if (!on)
        return;
#ifdef _WIN32
    tcp_keepalive vals{};
    vals.onoff = 1;
    vals.keepalivetime = static_cast<ULONG>(idle_seconds) * 1000;
    vals.keepaliveinterval = static_cast<ULONG>(interval_seconds) * 1000;
    DWORD bytes = 0;
    WSAIoctl(static_cast<SOCKET>(fd_), SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &bytes, nullptr, nullptr);
    (void)probes;
#else
#ifdef TCP_KEEPIDLE
    set_int_option(fd_, IPPROTO_TCP, TCP_KEEPIDLE, idle_seconds);
#endif
#ifdef TCP_KEEPINTVL
    set_int_option(fd_, IPPROTO_TCP, TCP_KEEPINTVL, interval_seconds);
#endif
#ifdef TCP_KEEPCNT
    set_int_option(fd_, IPPROTO_TCP, TCP_KEEPCNT, probes);
#endif
#endif
}

void TcpSocket::set_nodelay(bool on)
{
    set_int_option(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

void TcpSocket::shutdown()
{
    if (closed_.load() || shut_.exchange(true))
        return;
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(fd_), SD_BOTH);
#else
    ::shutdown(fd_, SHUT_RDWR);
#endif
}

void TcpSocket::close()
{
    if (closed_.exchange(true))
        return;
    close_native(fd_);
}

std::string TcpSocket::peer_address() const
{
    sockaddr_in a{};
    return name_of(fd_, true, a) ? address_text(a) : std::string();
}

int TcpSocket::peer_port() const
{
    sockaddr_in a{};
    return name_of(fd_, true, a) ? ntohs(a.sin_port) : 0;
}

std::string TcpSocket::local_address() const
{
    sockaddr_in a{};
    return name_of(fd_, false, a) ? address_text(a) : std::string();
}

int TcpSocket::local_port() const
{
    sockaddr_in a{};
    return name_of(fd_, false, a) ? ntohs(a.sin_port) : 0;
}

// ---- TcpListener ----

TcpListener::TcpListener(NativeSocket fd) : fd_(fd) {}

TcpListener::~TcpListener()
{
    close();
}

TcpListenerPtr TcpListener::listen(const std::string& host, int port, int backlog)
{
    sockaddr_in addr = make_address(host, port);
    NativeSocket fd = make_socket(SOCK_STREAM);
    TcpListenerPtr listener(new TcpListener(fd));
#ifdef _WIN32
    set_int_option(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
#else
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        raise_last();
    if (::listen(fd, backlog) != 0)
        raise_last();
    return listener;
}

TcpSocketPtr TcpListener::accept(int timeout_ms)
{
    for (;;) {
        if (shut_.load() || closed_.load())
            return nullptr;
        int w = wait_for(fd_, POLL_IN, timeout_ms, shut_);
        if (w == 0)
            return nullptr;
        if (w < 0)
            raise_last();
#ifdef _WIN32
        SOCKET s = ::accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            int code = last_error();
            if (would_block(code) || interrupted(code))
                continue;
            throw SocketError(error_text(code), code);
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        return std::make_shared<TcpSocket>(static_cast<NativeSocket>(s));
#else
        int s = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            int code = last_error();
            if (would_block(code) || interrupted(code))
                continue;
            throw SocketError(error_text(code), code);
        }
        return std::make_shared<TcpSocket>(s);
#endif
    }
}

void TcpListener::shutdown()
{
    shut_.store(true);
}

void TcpListener::close()
{
    shut_.store(true);
    if (closed_.exchange(true))
        return;
    close_native(fd_);
}

int TcpListener::port() const
{
    sockaddr_in a{};
    return name_of(fd_, false, a) ? ntohs(a.sin_port) : 0;
}

std::string TcpListener::address() const
{
    sockaddr_in a{};
    return name_of(fd_, false, a) ? address_text(a) : std::string();
}

// ---- UdpSocket ----

UdpSocket::UdpSocket(NativeSocket fd) : fd_(fd) {}

UdpSocket::~UdpSocket()
{
    close();
}

UdpSocketPtr UdpSocket::create()
{
    return UdpSocketPtr(new UdpSocket(make_socket(SOCK_DGRAM)));
}

UdpSocketPtr UdpSocket::bind(const std::string& host, int port)
{
    sockaddr_in addr = make_address(host, port);
    UdpSocketPtr sock(new UdpSocket(make_socket(SOCK_DGRAM)));
    set_int_option(sock->fd_, SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(sock->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        raise_last();
    return sock;
}

void UdpSocket::set_broadcast(bool on)
{
    set_int_option(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

void UdpSocket::send_to(std::string_view data, const std::string& address, int port)
{
    sockaddr_in addr = make_address(address, port);
#ifdef _WIN32
    int n = ::sendto(static_cast<SOCKET>(fd_), data.data(), static_cast<int>(data.size()), 0,
                     reinterpret_cast<sockaddr*>(&addr), sizeof addr);
#else
    ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
#endif
    if (n < 0)
        raise_last();
}

std::optional<Datagram> UdpSocket::receive(std::size_t max_size, int timeout_ms)
{
    int w = wait_for(fd_, POLL_IN, timeout_ms, shut_);
    if (w == 0)
        return std::nullopt;
    if (w < 0)
        raise_last();
    Datagram d;
    d.data.resize(max_size);
    sockaddr_in from{};
    socklen_t len = sizeof from;
#ifdef _WIN32
    int n = ::recvfrom(static_cast<SOCKET>(fd_), d.data.data(), static_cast<int>(max_size), 0,
                       reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && last_error() == WSAEMSGSIZE)
        n = static_cast<int>(max_size);
#else
    ssize_t n = ::recvfrom(fd_, d.data.data(), max_size, 0, reinterpret_cast<sockaddr*>(&from), &len);
#endif
    if (n < 0) {
        int code = last_error();
        if (interrupted(code) || would_block(code))
            return std::nullopt;
        throw SocketError(error_text(code), code);
    }
    d.data.resize(static_cast<std::size_t>(n));
    d.address = address_text(from);
    d.port = ntohs(from.sin_port);
    return d;
}

void UdpSocket::shutdown()
{
    shut_.store(true);
}

void UdpSocket::close()
{
    shut_.store(true);
    if (closed_.exchange(true))
        return;
    close_native(fd_);
}

int UdpSocket::port() const
{
    sockaddr_in a{};
    return name_of(fd_, false, a) ? ntohs(a.sin_port) : 0;
}

bool is_passing_accept_error(int code)
{
#ifdef _WIN32
    switch (code) {
    case WSAEINTR:
    case WSAEMFILE:
    case WSAEWOULDBLOCK:
    case WSAECONNABORTED:
    case WSAENOBUFS:
    case WSAECONNRESET:
        return true;
    default:
        return false;
    }
#else
    switch (code) {
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EAGAIN:
    // A firewall rule refused this one connection.
    case EPERM:
    // Network errors already pending on the new connection, which Linux reports through accept.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
#endif
}

} // namespace tarnwick::platform
