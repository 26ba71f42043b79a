#include "agent/ui/agent_application.h"

#include <cstdio>
#include <exception>

#include "agent/shell/exception_logging.h"

namespace tarnwick::agent {

AgentApplication::AgentApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool AgentApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log_unhandled_exception(error);
        try {
            std::fprintf(stderr, "Unhandled exception\n%s\n", describe_exception(error).c_str());
        } catch (...) {
        }
        return false;
    }
}

} // namespace tarnwick::agent
