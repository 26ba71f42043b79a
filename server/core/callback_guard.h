#pragma once

// Objects of the console core call hooks on threads of their own. Destroying such an object
// from inside (one of its threads or a hook it is running) would free what that thread still
// uses, so their destructors refuse it with a clear message; owners defer the destruction.

namespace tarnwick::monitor {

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

// For destructors: ends the process with "<class_name> destroyed from one of its own callbacks"
// when the calling thread is inside `owner`.
void refuse_destruction_from_inside(const void* owner, const char* class_name);

} // namespace tarnwick::monitor
