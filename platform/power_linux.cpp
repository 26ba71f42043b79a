#include "platform/power.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarnwick::platform {

PowerCommand power_command(PowerAction action, int delay_seconds)
{
    return posix_power_command(action, delay_seconds);
}

bool start_power_command(const PowerCommand& command)
{
    QStringList arguments;
    for (const auto& a : command.arguments)
        arguments << QString::fromStdString(a);
    // Detached: the child is re-parented, never waited for and never left as a zombie.
    return QProcess::startDetached(QString::fromStdString(command.program), arguments);
}

} // namespace tarnwick::platform
