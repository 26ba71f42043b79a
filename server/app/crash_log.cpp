#include "server/app/crash_log.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TARNWICK_HAVE_CXXABI 1
#endif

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

std::string readable_type(const char* name)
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

[[noreturn]] void on_terminate()
{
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

void log_crash(const std::string& type, const std::string& value, const std::string& trace) noexcept
{
    try {
        const std::lock_guard lock(log_mutex());
        if (log_path().isEmpty())
            return;
        QFile file(log_path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        std::string text = "Traceback:\n  " + trace + "\n" + type + ": " + value + "\n\n";
        file.write(text.data(), static_cast<qint64>(text.size()));
    } catch (...) {
    }
}

FailureText describe_failure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return {readable_type(typeid(e).name()), e.what()};
    } catch (...) {
#ifdef TARNWICK_HAVE_CXXABI
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {readable_type(type ? type->name() : nullptr), ""};
#else
        return {"unknown exception", ""};
#endif
    }
}

void report_failure(const std::exception_ptr& failure, const std::string& where) noexcept
{
    try {
        const FailureText text = describe_failure(failure);
        log_crash(text.type, text.value, where);
        std::fprintf(stderr, "%s\n%s: %s\n", where.c_str(), text.type.c_str(), text.value.c_str());
    } catch (...) {
    }
}

void install_terminate_hook()
{
    static std::once_flag once;
    std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

} // namespace tarnwick::monitor
