// Tarnwick TCP Monitor: installs the crash log, applies the style sheet found beside the program and
// shows the console's main window until it is closed.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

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

// Says why the console cannot run with its data folder, on standard error always and in a
// message box where there is a display, and gives the exit code.
int refuse_to_start(const QString& folder, const QString& reason)
{
    const QString headline = QStringLiteral("Tarnwick TCP Monitor cannot use its data folder.");
    std::fprintf(stderr, "%s\n%s\n%s\n", qUtf8Printable(headline), qUtf8Printable(folder), qUtf8Printable(reason));
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarnwick TCP Monitor"), headline, QMessageBox::Ok);
        box.setInformativeText(QStringLiteral("Folder: %1\nReason: %2").arg(folder, reason));
        box.exec();
    }
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv)
{
    const QString data_dir = monitor_data_dir();
    // Written only when the folder takes it; the failure goes to standard error either way.
    tarnwick::monitor::set_crash_log_path(data_dir + QLatin1Char('/') +
                                          QString::fromLatin1(tarnwick::monitor::CRASH_LOG_NAME));
    tarnwick::monitor::install_terminate_hook();

    tarnwick::monitor::MonitorApplication app(argc, argv);
    const StartupStyle style = load_stylesheet();
    tarnwick::monitor::apply_console_look(app, style.look, style.sheet);

    if (const auto problem = tarnwick::monitor::data_folder_problem(data_dir))
        return refuse_to_start(data_dir, *problem);
    std::unique_ptr<tarnwick::monitor::MainWindow> window;
    try {
        window = std::make_unique<tarnwick::monitor::MainWindow>();
    } catch (const std::exception& e) {
        // The store in the data folder could not be opened or set up.
        return refuse_to_start(data_dir, QString::fromUtf8(e.what()));
    }
    window->show();
    return app.exec();
}
