#pragma once

// The running processes of this machine: list with names and users, the files each holds open,
// polite termination, kill, and waiting for an exit. Nothing here throws.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

using ProcessId = std::int64_t;

struct ProcessInfo {
    ProcessId pid = 0;
    std::string name; // executable file name, e.g. "notepad.exe"; "" when it cannot be read
    std::string user; // "DOMAIN\\user" on Windows, the account name elsewhere; "" when unreadable
};

// Every running process visible to this one. Processes that vanish while the list is read, and
// those that have exited but are not yet reaped, are left out.
std::vector<ProcessInfo> list_processes();

// The executable name of a running process, in full wherever the system gives it; nullopt when
// there is no such process.
std::optional<std::string> process_name(ProcessId pid);

// The owner of a process ("" when it cannot be read).
std::string process_user(ProcessId pid);

// Absolute paths of the regular files and folders a process holds open; nullopt when the process
// cannot be inspected (gone, or not ours to look at).
std::optional<std::vector<std::string>> process_open_files(ProcessId pid);

ProcessId current_process_id();

// Asks the process to end (SIGTERM; TerminateProcess on Windows, which has no polite form for
// arbitrary processes). True when the request was delivered.
bool terminate_process(ProcessId pid);

// Ends the process without asking (SIGKILL; TerminateProcess). True when the request was delivered.
bool kill_process(ProcessId pid);

// True while the process exists and has not exited (a zombie has exited).
bool process_running(ProcessId pid);

// Waits until the process has exited or the time-out passes; true when it has exited (or never
// existed). A negative time-out waits without limit.
bool wait_for_process_exit(ProcessId pid, std::chrono::milliseconds timeout);

// The same operations behind an interface, so that callers can be handed a fake.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    virtual std::vector<ProcessInfo> list() { return list_processes(); }
    virtual std::optional<std::string> name(ProcessId pid) { return process_name(pid); }
    virtual std::optional<std::vector<std::string>> open_files(ProcessId pid) { return process_open_files(pid); }
    virtual ProcessId self() { return current_process_id(); }
    virtual bool terminate(ProcessId pid) { return terminate_process(pid); }
    virtual bool kill(ProcessId pid) { return kill_process(pid); }
    virtual bool running(ProcessId pid) { return process_running(pid); }
    virtual bool wait_for_exit(ProcessId pid, std::chrono::milliseconds timeout)
    {
        return wait_for_process_exit(pid, timeout);
    }
};

// The live implementation, shared by the whole program.
ProcessControl& system_process_control();

} // namespace tarnwick::platform
