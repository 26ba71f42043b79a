#include "platform/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

int write_end = -1;

void on_signal(int number)
{
    // Only an async-signal-safe write; everything else runs in the event loop.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(write_end, &byte, 1);
    errno = saved;
}

} // namespace

int install_termination_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    write_end = ends[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
    return ends[0];
}

int read_termination_pipe(int fd)
{
    int last = 0;
    unsigned char byte = 0;
    while (::read(fd, &byte, 1) == 1)
        last = byte;
    return last;
}

} // namespace tarnwick::platform
