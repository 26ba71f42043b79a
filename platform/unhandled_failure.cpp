#include "platform/unhandled_failure.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TARNWICK_HAVE_CXXABI 1
#endif

namespace tarnwick::platform {
namespace {

std::string readable_type(const char* name)
{
    return name ? demangled_name(name) : "unknown exception";
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string without_trailing_blanks(std::string text)
{
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    return text;
}

} // namespace

std::string demangled_name(const std::string& name)
{
#ifdef TARNWICK_HAVE_CXXABI
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                         &std::free);
    if (status == 0 && readable)
        return readable.get();
#endif
    return name;
}

FailureText describe_failure(const std::exception_ptr& failure)
{
    if (!failure)
        return {"unknown exception", ""};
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

std::string failure_line(const FailureText& failure)
{
    const std::string message = without_trailing_blanks(failure.message);
    return message.empty() ? without_trailing_blanks(failure.type) : failure.type + ": " + message;
}

std::string format_unhandled_failure(const UnhandledFailure& entry)
{
    std::string text;
    if (!entry.heading.empty())
        text += entry.heading + "\n";
    if (!entry.place.empty())
        text += "  " + entry.place + "\n";
    text += failure_line(entry.failure);
    if (!entry.call_chain.empty()) {
        text += "\nStack (most recent call first):";
        for (const std::string& frame : entry.call_chain)
            text += "\n  " + frame;
    }
    return text;
}

} // namespace tarnwick::platform
