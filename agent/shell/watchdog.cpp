#include "agent/shell/watchdog.h"

#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QProcess>

#include "agent/shell/exception_logging.h"
#include "platform/child_console.h"
#include "platform/file_path.h"
#include "platform/own_executable.h"
#include "platform/system_kind.h"

namespace tarnwick::agent {

namespace {

QString own_executable()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return platform::from_fs_path(platform::own_executable_path());
}

} // namespace

bool WatchdogOptions::default_watch()
{
#ifdef TARNWICK_PACKAGED_BUILD
    constexpr bool packaged = true;
#else
    constexpr bool packaged = false;
#endif
    return packaged && platform::running_on_windows();
}

bool has_child_flag(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], AGENT_CHILD_FLAG) == 0)
            return true;
    }
    return false;
}

int launch_child_process(const QString& program, const QStringList& arguments)
{
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    platform::hide_child_console(child);
    child.start();
    if (!child.waitForStarted(-1))
        return -1;
    child.waitForFinished(-1);
    const int code = child.exitCode();
    if (child.exitStatus() == QProcess::CrashExit && code == 0)
        return -1;
    return code;
}

int watch_agent_child(const WatchdogOptions& options)
{
    const QString program = options.program.isEmpty() ? own_executable() : options.program;
    const ChildLauncher launcher = options.launcher ? options.launcher : ChildLauncher(launch_child_process);
    const LogFunction log = options.log ? options.log : LogFunction([](const std::string& m) { log_agent(m); });
    for (;;) {
        const int code = launcher(program, {QString::fromLatin1(AGENT_CHILD_FLAG)});
        if (code == 0)
            return 0;
        log("Agent exited unexpectedly with code " + std::to_string(code) + "; restarting in 5 seconds");
        if (options.sleep)
            options.sleep(options.restart_delay);
        else
            std::this_thread::sleep_for(options.restart_delay);
    }
}

int run_entrypoint(int& argc, char** argv, const AgentMain& agent_main, WatchdogOptions options)
{
    if (options.watch && !has_child_flag(argc, argv)) {
        // The watchdog opens no window and no database; the core application only serves QProcess
        // and the executable's path.
        std::unique_ptr<QCoreApplication> core;
        if (!QCoreApplication::instance())
            core = std::make_unique<QCoreApplication>(argc, argv);
        return watch_agent_child(options);
    }
    try {
        return agent_main(argc, argv);
    } catch (...) {
        report_unhandled_exception(std::current_exception());
        return 1;
    }
}

} // namespace tarnwick::agent
