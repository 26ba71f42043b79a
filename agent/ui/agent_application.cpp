#include "agent/ui/agent_application.h"

#include "agent/shell/exception_logging.h"

namespace tarnwick::agent {

AgentApplication::AgentApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool AgentApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    if (!run_logging_unhandled([&] { handled = QApplication::notify(receiver, event); }))
        return false;
    return handled;
}

} // namespace tarnwick::agent
