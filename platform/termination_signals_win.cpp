#include "platform/termination_signals.h"

namespace tarnwick::platform {

// A Windows agent is ended through its tray or by ending its process; no signals reach it.
int install_termination_pipe()
{
    return -1;
}

int read_termination_pipe(int)
{
    return 0;
}

} // namespace tarnwick::platform
