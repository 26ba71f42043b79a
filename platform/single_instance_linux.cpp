#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

std::mutex state_mutex;
int held_fd = -1;

// The runtime folder is per user and cleared at logout; without one, a uid-qualified name in /tmp.
std::string lock_file_path(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/" + name + ".lock";
    return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

} // namespace

bool acquire_single_instance(const std::string& name)
{
    std::lock_guard guard(state_mutex);
    if (held_fd >= 0)
        return true;
    // Close-on-exec keeps the lock out of programs this process starts; the file may lie in a shared
    // folder, so a link or another user's file is not used.
    const int fd = ::open(lock_file_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error != EWOULDBLOCK;
    }
    held_fd = fd;
    return true;
}

void release_single_instance()
{
    std::lock_guard guard(state_mutex);
    if (held_fd < 0)
        return;
    ::flock(held_fd, LOCK_UN);
    ::close(held_fd);
    held_fd = -1;
}

} // namespace tarnwick::platform
