#include "agent/shell/exception_logging.h"
#include "platform/thread_entry.h"
#include "platform/thread_name.h"
#include "protocol/text_rules.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>

#include <QtGlobal>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TARNWICK_HAVE_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define TARNWICK_HAVE_BACKTRACE 1
#endif

#include "agent/shell/agent_log.h"

namespace tarnwick::agent {

namespace {

thread_local std::string thread_name_of_this_thread;
std::atomic<bool> hooks_installed{false};
std::thread::id main_thread_id;
std::terminate_handler previous_terminate = nullptr;
QtMessageHandler previous_message_handler = nullptr;

std::string demangled(const char* name)
{
    if (!name)
        return "unknown exception";
#ifdef TARNWICK_HAVE_CXXABI
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::string text(readable);
        std::free(readable);
        return text;
    }
#endif
    return name;
}

std::string stack_text()
{
#ifdef TARNWICK_HAVE_BACKTRACE
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    std::string text = "Stack (most recent call first):";
    for (int i = 0; i < count; ++i) {
        text += "\n  ";
        text += symbols[i];
    }
    std::free(symbols);
    return text;
#else
    return {};
#endif
}

void on_terminate()
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        if (const std::exception_ptr error = std::current_exception()) {
            if (std::this_thread::get_id() == main_thread_id)
                log_unhandled_exception(error, true);
            else
                log_thread_exception(current_thread_name(), error, true);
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

std::string describe_exception(const std::exception_ptr& error, bool with_stack)
{
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = demangled(typeid(e).name()) + ": " + e.what();
    } catch (...) {
#ifdef TARNWICK_HAVE_CXXABI
        const std::type_info* type = abi::__cxa_current_exception_type();
        text = demangled(type ? type->name() : nullptr);
#else
        text = "unknown exception";
#endif
    }
    if (with_stack) {
        const std::string stack = stack_text();
        if (!stack.empty())
            text = stack + "\n" + text;
    }
    return protocol::trimmed_end(text);
}

void log_unhandled_exception(const std::exception_ptr& error, bool with_stack) noexcept
{
    try {
        log_agent("Unhandled exception\n" + describe_exception(error, with_stack));
    } catch (...) {
    }
}

void log_thread_exception(std::string_view thread_name, const std::exception_ptr& error, bool with_stack) noexcept
{
    try {
        log_agent("Unhandled thread exception in " + std::string(thread_name) + "\n" +
                  describe_exception(error, with_stack));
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
        const std::exception_ptr error = std::current_exception();
        log_unhandled_exception(error);
        try {
            std::fprintf(stderr, "Unhandled exception\n%s\n", describe_exception(error).c_str());
        } catch (...) {
        }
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
