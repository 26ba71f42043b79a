#include "server/app/crash_log.h"
#include "platform/call_chain.h"
#include "platform/unhandled_failure.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarnwick::monitor {
namespace {

std::mutex& log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& log_path()
{
    static QString path;
    return path;
}

std::terminate_handler previous_terminate = nullptr;

std::string crash_entry(const std::string& type, const std::string& value, const std::string& trace,
                        const std::vector<std::string>& call_chain)
{
    return platform::format_unhandled_failure({"Traceback:", trace, {type, value}, call_chain});
}

void append_entry(const std::string& entry)
{
    const std::lock_guard lock(log_mutex());
    if (log_path().isEmpty())
        return;
    QFile file(log_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const std::string text = entry + "\n\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
}

[[noreturn]] void on_terminate()
{
    // An error that nothing caught has usually not been unwound yet: the chain shows its throw.
    if (const std::exception_ptr failure = std::current_exception())
        report_failure(failure, "Unhandled failure, the console ends");
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

} // namespace

void set_crash_log_path(const QString& path)
{
    const std::lock_guard lock(log_mutex());
    log_path() = path;
}

QString crash_log_path()
{
    const std::lock_guard lock(log_mutex());
    return log_path();
}

void log_crash(const std::string& type, const std::string& value, const std::string& trace,
               const std::vector<std::string>& call_chain) noexcept
{
    try {
        append_entry(crash_entry(type, value, trace, call_chain));
    } catch (...) {
    }
}

void report_failure(const std::exception_ptr& failure, const std::string& where) noexcept
{
    try {
        const platform::FailureText text = platform::describe_failure(failure);
        const std::string entry = crash_entry(text.type, text.message, where, platform::capture_call_chain());
        append_entry(entry);
        std::fprintf(stderr, "%s\n", entry.c_str());
    } catch (...) {
    }
}

void install_terminate_hook()
{
    static std::once_flag once;
    std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

} // namespace tarnwick::monitor
