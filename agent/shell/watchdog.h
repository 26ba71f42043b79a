#pragma once

// The agent's entry point. In the packaged Windows build a watchdog parent keeps restarting the agent
// as its own child; elsewhere, or in the child, the agent runs in this process.

#include <chrono>
#include <functional>
#include <string>

#include <QString>
#include <QStringList>

#include "agent/shell/agent_log.h"

namespace tarnwick::agent {

inline constexpr const char* AGENT_CHILD_FLAG = "--tarnwick-agent-child";
inline constexpr std::chrono::milliseconds AGENT_RESTART_DELAY{5000};

// The agent's start-up; it receives the process's own command line.
using AgentMain = std::function<int(int& argc, char** argv)>;

// Starts `program` with `arguments`, waits for it to end and returns its exit code.
using ChildLauncher = std::function<int(const QString& program, const QStringList& arguments)>;

struct WatchdogOptions {
    // Whether this build watches a child at all: only the packaged Windows build does.
    bool watch = default_watch();
    QString program;                                      // empty: this process's own executable
    ChildLauncher launcher;                               // empty: launch_child_process
    std::function<void(std::chrono::milliseconds)> sleep; // empty: a real sleep
    std::chrono::milliseconds restart_delay = AGENT_RESTART_DELAY;
    LogFunction log; // empty: log_agent

    static bool default_watch();
};

// Runs the agent directly when the build does not watch or the child flag is among the arguments,
// else the watchdog loop. An error that escapes the agent's start-up is logged and gives exit code 1.
int run_entrypoint(int& argc, char** argv, const AgentMain& agent_main, WatchdogOptions options = {});

// The watchdog loop: starts the child with the child flag as its only argument, returns when it ends
// with 0, and restarts it after the delay on any other code, without limit.
int watch_agent_child(const WatchdogOptions& options);

bool has_child_flag(int argc, char** argv);

// Starts a program without a console window, its output going to this process's streams, and waits
// for its end. A program that cannot be started gives -1; one that crashed a non-zero code.
int launch_child_process(const QString& program, const QStringList& arguments);

} // namespace tarnwick::agent
