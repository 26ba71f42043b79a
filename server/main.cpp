// Tarnwick TCP Monitor: installs the crash log, applies the style sheet found beside the program and
// shows the console's main window until it is closed.

#include <QDir>
#include <QFile>

#include "server/app/crash_log.h"
#include "server/app/monitor_preferences.h"
#include "server/config/folders.h"
#include "server/ui/console_theme.h"
#include "server/ui/main_window.h"
#include "server/ui/monitor_application.h"

namespace {

// The monitor data folder, created when it is missing.
QString monitor_data_dir()
{
    const QString dir = tarnwick::monitor::monitor_data_dir();
    QDir().mkpath(dir);
    return dir;
}

struct StartupStyle {
    QString sheet;
    tarnwick::monitor::ThemeLook look = tarnwick::monitor::ThemeLook::light;
};

// The first start-up style sheet found under the program folder, read as UTF-8, with the look it
// belongs to; empty and light when none.
StartupStyle load_stylesheet()
{
    const QString base = tarnwick::monitor::program_dir();
    for (const QString& name : tarnwick::monitor::startup_style_candidates()) {
        QFile file(base + QLatin1Char('/') + name);
        if (file.exists() && file.open(QIODevice::ReadOnly))
            return {QString::fromUtf8(file.readAll()), tarnwick::monitor::look_of_style_file(name)};
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    tarnwick::monitor::set_crash_log_path(monitor_data_dir() + QLatin1Char('/') +
                                          QString::fromLatin1(tarnwick::monitor::CRASH_LOG_NAME));
    tarnwick::monitor::install_terminate_hook();

    tarnwick::monitor::MonitorApplication app(argc, argv);
    const StartupStyle style = load_stylesheet();
    tarnwick::monitor::apply_console_look(app, style.look, style.sheet);

    tarnwick::monitor::MainWindow window;
    window.show();
    return app.exec();
}
