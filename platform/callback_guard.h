#pragma once

// The boundaries where a program's objects call hooks given to them, usually on threads of their
// own. No error crosses such a boundary (call_guarded), and no object is destroyed from inside one
// of its hooks or threads, which would free what that thread still uses (the refusals below end
// the process with a clear message; owners defer the destruction to a thread of their own).

#include <exception>
#include <utility>

namespace tarnwick::platform {

// Runs `hook`; an exception escaping it stops here. A standard exception's what() goes to
// `on_error`, which may compose and log it; whatever on_error throws stops here too. True when the
// hook returned normally.
template <class Hook, class OnError> bool call_guarded(Hook&& hook, OnError&& on_error) noexcept
{
    try {
        std::forward<Hook>(hook)();
        return true;
    } catch (const std::exception& e) {
        try {
            std::forward<OnError>(on_error)(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return false;
}

// The same for a hook whose failure nobody is told about.
template <class Hook> bool call_guarded(Hook&& hook) noexcept
{
    return call_guarded(std::forward<Hook>(hook), [](const char*) {});
}

// Marks the calling thread as inside `owner` for the life of the scope.
class InsideScope {
public:
    explicit InsideScope(const void* owner);
    ~InsideScope();
    InsideScope(const InsideScope&) = delete;
    InsideScope& operator=(const InsideScope&) = delete;

private:
    const void* owner_;
};

bool is_inside(const void* owner);

// Ends the process with "<class_name> destroyed from one of its own callbacks; ...".
[[noreturn]] void refuse_destruction(const char* class_name) noexcept;

// For destructors: refuse_destruction(class_name) when the calling thread is inside `owner`.
void refuse_destruction_from_inside(const void* owner, const char* class_name) noexcept;

} // namespace tarnwick::platform
