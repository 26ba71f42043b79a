#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace tarnwick::platform {
namespace {

std::string proc_path(ProcessId pid, const char* leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

constexpr std::size_t KERNEL_SHORT_NAME_MAX = 15;

std::optional<std::string> read_link(const std::string& path)
{
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::optional<std::string> read_small_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

bool valid_pid(ProcessId pid)
{
    return pid > 0 && pid <= INT_MAX;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(ProcessId pid)
{
    auto stat = read_small_file(proc_path(pid, "stat"));
    if (!stat)
        return 0;
    // The command name sits in parentheses and may itself hold ") ".
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size())
        return 0;
    return (*stat)[close + 2];
}

// Exited (a zombie not yet reaped, or dead): no longer a running program.
bool has_exited(char state)
{
    return state == 'Z' || state == 'X';
}

std::string user_of_uid(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

std::string base_name(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool send_signal(ProcessId pid, int sig)
{
    if (!valid_pid(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), sig) == 0;
}

} // namespace

std::optional<std::string> process_name(ProcessId pid)
{
    if (!valid_pid(pid))
        return std::nullopt;
    if (auto exe = read_link(proc_path(pid, "exe"))) {
        static const std::string deleted = " (deleted)";
        if (exe->size() > deleted.size() && exe->compare(exe->size() - deleted.size(), deleted.size(), deleted) == 0)
            exe->resize(exe->size() - deleted.size());
        return base_name(*exe);
    }
    // Kernel threads and processes of other users have no readable exe link.
    auto comm = read_small_file(proc_path(pid, "comm"));
    if (!comm)
        return std::nullopt;
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r'))
        comm->pop_back();
    // The kernel cuts the short name to 15 bytes; the start of the command line still holds the
    // whole one, unless the program has rewritten it into something else.
    if (comm->size() == KERNEL_SHORT_NAME_MAX) {
        if (auto cmdline = read_small_file(proc_path(pid, "cmdline"))) {
            const std::string first = base_name(cmdline->substr(0, cmdline->find('\0')));
            if (first.size() > comm->size() && first.compare(0, comm->size(), *comm) == 0)
                return first;
        }
    }
    return *comm;
}

std::string process_user(ProcessId pid)
{
    if (!valid_pid(pid))
        return {};
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return {};
    return user_of_uid(info.st_uid);
}

std::vector<ProcessInfo> list_processes()
{
    std::vector<ProcessInfo> out;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (*n < '1' || *n > '9')
            continue;
        char* end = nullptr;
        long long pid = std::strtoll(n, &end, 10);
        if (!end || *end != '\0')
            continue;
        if (has_exited(process_state(pid)))
            continue;
        auto name = process_name(pid);
        if (!name)
            continue;
        out.push_back(ProcessInfo{pid, *name, process_user(pid)});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return out;
}

std::optional<std::vector<std::string>> process_open_files(ProcessId pid)
{
    if (!valid_pid(pid))
        return std::nullopt;
    std::string fd_dir = proc_path(pid, "fd");
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> out;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        auto target = read_link(fd_dir + "/" + entry->d_name);
        // Sockets, pipes and anonymous inodes read as "socket:[...]" and the like.
        if (!target || target->empty() || (*target)[0] != '/')
            continue;
        if (std::find(out.begin(), out.end(), *target) == out.end())
            out.push_back(*target);
    }
    ::closedir(dir);
    return out;
}

ProcessId current_process_id()
{
    return static_cast<ProcessId>(::getpid());
}

bool terminate_process(ProcessId pid)
{
    return send_signal(pid, SIGTERM);
}

bool kill_process(ProcessId pid)
{
    return send_signal(pid, SIGKILL);
}

bool process_running(ProcessId pid)
{
    if (!valid_pid(pid))
        return false;
    char state = process_state(pid);
    return state != 0 && !has_exited(state);
}

bool wait_for_process_exit(ProcessId pid, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    if (!process_running(pid))
        return true;
    const bool forever = timeout.count() < 0;
    const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    auto remaining_ms = [&]() -> int {
        if (forever)
            return 1000;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
    };

#ifdef SYS_pidfd_open
    // A pidfd turns readable when the process exits, also for processes that are not our children.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        bool exited = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int wait_ms = remaining_ms();
            int r = ::poll(&p, 1, wait_ms);
            if (r > 0 || !process_running(pid)) {
                exited = true;
                break;
            }
            if (r < 0 && errno != EINTR)
                break;
            if (!forever && remaining_ms() == 0)
                break;
        }
        ::close(fd);
        if (exited)
            return true;
        return !process_running(pid);
    }
#endif
    // Without pidfds the only way to learn of another process's exit is to look again.
    auto step = std::chrono::milliseconds(5);
    while (process_running(pid)) {
        int left = remaining_ms();
        if (!forever && left == 0)
            return false;
        std::this_thread::sleep_for(std::min(step, std::chrono::milliseconds(left)));
        step = std::min(step * 2, std::chrono::milliseconds(50));
    }
    return true;
}

ProcessControl& system_process_control()
{
    static ProcessControl control;
    return control;
}

} // namespace tarnwick::platform
