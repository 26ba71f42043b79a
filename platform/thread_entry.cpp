#include "platform/thread_entry.h"
#include "platform/thread_name.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace tarnwick::platform {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const ThreadErrorSink> installed_sink;
thread_local std::string this_thread_name;

std::string what_of(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void report(std::string_view name, const std::exception_ptr& error) noexcept
{
    std::shared_ptr<const ThreadErrorSink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = installed_sink;
    }
    try {
        if (sink && *sink) {
            (*sink)(name, error);
            return;
        }
    } catch (...) {
        // A failing sink falls back to the error stream below.
    }
    const std::string text = "Unhandled thread exception in " + std::string(name) + ": " + what_of(error) + "\n";
    std::fputs(text.c_str(), stderr);
}

} // namespace

void set_thread_error_sink(ThreadErrorSink sink)
{
    auto shared = sink ? std::make_shared<const ThreadErrorSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sink_mutex);
    installed_sink = std::move(shared);
}

void run_guarded(std::string_view name, const std::function<void()>& body) noexcept
{
    try {
        this_thread_name.assign(name);
        set_current_thread_name(name);
    } catch (...) {
        // Naming is a convenience; the body still runs.
    }
    try {
        if (body)
            body();
    } catch (...) {
        report(name, std::current_exception());
    }
}

std::thread start_thread(std::string name, std::function<void()> body)
{
    return std::thread([name = std::move(name), body = std::move(body)] { run_guarded(name, body); });
}

std::string current_thread_name()
{
    return this_thread_name;
}

} // namespace tarnwick::platform
