#include "platform/child_console.h"

#include <QProcess>

#include <windows.h>

namespace tarnwick::platform {

void hide_child_console(QProcess& process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

} // namespace tarnwick::platform
