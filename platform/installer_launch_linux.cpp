#include "platform/installer_launch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

// A detached program is not our child, so it cannot be waited for; a pidfd tells when it ends
// and, unlike its number, is never taken over by a later process.
class WatchedProcess : public LaunchedProcess {
public:
    explicit WatchedProcess(qint64 pid) : pid_(pid)
    {
        fd_ = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (fd_ < 0 && errno == ESRCH)
            ended_ = true;
    }
    ~WatchedProcess() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool has_ended() override
    {
        if (ended_)
            return true;
        if (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            ended_ = ::poll(&p, 1, 0) > 0;
        } else {
            // Without pidfds: gone once its number is.
            ended_ = ::kill(pid_t(pid_), 0) != 0 && errno == ESRCH;
        }
        return ended_;
    }

private:
    qint64 pid_;
    int fd_ = -1;
    bool ended_ = false;
};

LaunchResult start_detached(const LaunchRequest& request)
{
    QProcess process;
    process.setProgram(QString::fromStdString(request.program));
    QStringList arguments;
    for (const std::string& a : request.arguments)
        arguments << QString::fromStdString(a);
    process.setArguments(arguments);
    if (!request.working_folder.empty())
        process.setWorkingDirectory(QString::fromStdString(request.working_folder));
    process.setStandardInputFile(QProcess::nullDevice());
    LaunchResult result;
    qint64 pid = 0;
    if (process.startDetached(&pid)) {
        result.outcome = LaunchResult::Outcome::started;
        if (pid > 0)
            result.process = std::make_shared<WatchedProcess>(pid);
        return result;
    }
    result.outcome = LaunchResult::Outcome::failed;
    result.detail = process.errorString().toStdString();
    return result;
}

} // namespace

// Without a system elevation prompt the installer starts as a plain process; it asks for rights itself.
LaunchResult launch_installer(const LaunchRequest& request)
{
    return start_detached(request);
}

LaunchResult start_program(const LaunchRequest& request)
{
    return start_detached(request);
}

} // namespace tarnwick::platform
