#include "agent/shell/exception_logging.h"
#include "platform/call_chain.h"
#include "platform/thread_entry.h"
#include "platform/thread_name.h"
#include "platform/unhandled_failure.h"
#include "protocol/text_rules.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QtGlobal>

#include "agent/shell/agent_log.h"

namespace tarnwick::agent {

namespace {

thread_local std::string thread_name_of_this_thread;
std::atomic<bool> hooks_installed{false};
std::thread::id main_thread_id;
std::terminate_handler previous_terminate = nullptr;
QtMessageHandler previous_message_handler = nullptr;

// The entry's text after the log's time stamp: heading, error, call chain.
std::string unhandled_entry(const std::string& heading, const std::exception_ptr& error,
                            std::vector<std::string> call_chain)
{
    return protocol::trimmed_end(
        platform::format_unhandled_failure({heading, "", platform::describe_failure(error), std::move(call_chain)}));
}

void on_terminate()
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        if (const std::exception_ptr error = std::current_exception()) {
            // An error that nothing caught has usually not been unwound yet: the chain shows its throw.
            if (std::this_thread::get_id() == main_thread_id)
                log_unhandled_exception(error);
            else
                log_thread_exception(current_thread_name(), error);
        }
    }
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* level = nullptr;
    switch (type) {
    case QtWarningMsg:
        level = "Qt warning: ";
        break;
    case QtCriticalMsg:
        level = "Qt critical: ";
        break;
    case QtFatalMsg:
        level = "Qt fatal: ";
        break;
    default:
        break;
    }
    // A warning raised while logging must not come back into the log.
    static thread_local bool in_handler = false;
    if (level && !in_handler) {
        in_handler = true;
        log_agent(level + message.toStdString());
        in_handler = false;
    }
    if (previous_message_handler)
        previous_message_handler(type, context, message);
}

} // namespace

std::string describe_exception(const std::exception_ptr& error)
{
    return protocol::trimmed_end(platform::failure_line(platform::describe_failure(error)));
}

void log_unhandled_exception(const std::exception_ptr& error) noexcept
{
    try {
        log_agent(unhandled_entry("Unhandled exception", error, platform::capture_call_chain()));
    } catch (...) {
    }
}

void report_unhandled_exception(const std::exception_ptr& error) noexcept
{
    try {
        const std::string entry = unhandled_entry("Unhandled exception", error, platform::capture_call_chain());
        log_agent(entry);
        std::fprintf(stderr, "%s\n", entry.c_str());
    } catch (...) {
    }
}

void log_thread_exception(std::string_view thread_name, const std::exception_ptr& error) noexcept
{
    try {
        log_agent(unhandled_entry("Unhandled thread exception in " + std::string(thread_name), error,
                                  platform::capture_call_chain()));
    } catch (...) {
    }
}

void set_current_thread_name(std::string_view name)
{
    thread_name_of_this_thread = std::string(name);
    platform::set_current_thread_name(name);
}

std::string current_thread_name()
{
    if (!thread_name_of_this_thread.empty())
        return thread_name_of_this_thread;
    std::string guarded = platform::current_thread_name();
    if (!guarded.empty())
        return guarded;
    std::string named = platform::system_thread_name();
    if (!named.empty())
        return named;
    return "unnamed thread";
}

bool run_logging_unhandled(const std::function<void()>& body) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        report_unhandled_exception(std::current_exception());
        return false;
    }
}

void install_exception_logging()
{
    if (hooks_installed.exchange(true))
        return;
    main_thread_id = std::this_thread::get_id();
    previous_terminate = std::set_terminate(on_terminate);
    // An error escaping a thread started through the guarded entry ends only that thread; it is
    // written to the agent log like any unhandled thread error.
    platform::set_thread_error_sink(
        [](std::string_view thread_name, std::exception_ptr error) { log_thread_exception(thread_name, error); });
    previous_message_handler = qInstallMessageHandler(on_qt_message);
}

} // namespace tarnwick::agent
