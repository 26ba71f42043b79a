#include "platform/console_lines.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

volatile std::sig_atomic_t interrupted = 0;
int wake_pipe[2] = {-1, -1};
std::string pending;
bool ended = false;

void on_interrupt(int)
{
    interrupted = 1;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe[1], &byte, 1);
}

} // namespace

void catch_console_interrupt()
{
    if (::pipe(wake_pipe) == 0) {
        ::fcntl(wake_pipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake_pipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool console_interrupted()
{
    return interrupted != 0;
}

// Waits on the input and the wake pipe together, so Ctrl+C ends a blocked read at once.
bool read_console_line(std::string& line)
{
    for (;;) {
        if (interrupted)
            return false;
        const auto newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        if (ended) {
            if (pending.empty())
                return false;
            line.swap(pending);
            pending.clear();
            return true;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0)
            continue; // EINTR: the flag is checked above
        if (fds[1].revents)
            return false;
        if (fds[0].revents) {
            char bytes[4096];
            const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (n > 0)
                pending.append(bytes, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                ended = true;
        }
    }
}

} // namespace tarnwick::platform
