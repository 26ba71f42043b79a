#include "platform/call_chain.h"
#include "platform/unhandled_failure.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <execinfo.h>

namespace tarnwick::platform {
namespace {

// backtrace_symbols writes "module(name+0x1f) [0x55d0...]"; the name is mangled for C++ functions.
std::string readable_frame(const char* symbol)
{
    std::string line(symbol);
    const std::size_t open = line.find('(');
    const std::size_t plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return line;
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    return line.substr(0, open + 1) + demangled_name(mangled) + line.substr(plus);
}

std::string address_text(const void* address)
{
    char text[2 + 2 * sizeof(void*) + 3];
    std::snprintf(text, sizeof text, "[0x%jx]", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

} // namespace

__attribute__((noinline)) std::vector<std::string> capture_call_chain(int skip, int max_frames)
{
    skip = std::max(skip, 0);
    max_frames = std::clamp(max_frames, 0, MAX_CALL_CHAIN_FRAMES);
    if (max_frames == 0)
        return {};
    // Frames before the caller's (this function's, and a sanitizer's wrapper of backtrace) are
    // found by the return address rather than counted.
    constexpr int own_frames_at_most = 4;
    const int wanted = max_frames + skip + own_frames_at_most;
    std::vector<void*> frames(static_cast<std::size_t>(wanted));
    const int count = ::backtrace(frames.data(), wanted);
    void* const caller = __builtin_return_address(0);
    int callers_frame = 1;
    for (int i = 0; i < std::min(count, own_frames_at_most); ++i)
        if (frames[static_cast<std::size_t>(i)] == caller) {
            callers_frame = i;
            break;
        }
    const int first = callers_frame + skip;
    if (count <= first)
        return {};
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count), &std::free);
    std::vector<std::string> lines;
    const int last = std::min(count, first + max_frames);
    lines.reserve(static_cast<std::size_t>(last - first));
    for (int i = first; i < last; ++i) {
        if (symbols)
            lines.push_back(readable_frame(symbols.get()[i]));
        else
            lines.push_back(address_text(frames[static_cast<std::size_t>(i)]));
    }
    return lines;
}

} // namespace tarnwick::platform
