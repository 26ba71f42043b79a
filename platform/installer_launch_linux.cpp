#include "platform/installer_launch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarnwick::platform {
namespace {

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
