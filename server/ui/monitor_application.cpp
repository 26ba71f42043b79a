#include "server/ui/monitor_application.h"

#include "server/app/crash_log.h"
#include "server/ui/console_theme.h"

namespace tarnwick::monitor {

MonitorApplication::MonitorApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The "system" theme follows what the platform gave, before the console's own palette.
    platform_palette();
}

bool MonitorApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const char* kind = receiver ? receiver->metaObject()->className() : "no receiver";
        report_failure(std::current_exception(), std::string("In an event handler of ") + kind);
        return false;
    }
}

} // namespace tarnwick::monitor
