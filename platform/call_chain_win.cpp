#include "platform/call_chain.h"
#include "platform/text_win.h"
#include "platform/unhandled_failure.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <windows.h>

#include <dbghelp.h>

namespace tarnwick::platform {
namespace {

// Older systems refuse a capture whose skipped and captured frames reach 63.
constexpr int MAX_CAPTURE = 62;

// DbgHelp is single-threaded.
std::mutex& symbol_mutex()
{
    static std::mutex mutex;
    return mutex;
}

bool symbols_ready(HANDLE process)
{
    static const bool ready = [process] {
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return SymInitialize(process, nullptr, TRUE) != FALSE;
    }();
    return ready;
}

std::string module_of(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return "?";
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return n == 0 ? std::string("?") : wide_to_utf8(path, static_cast<int>(n));
}

std::string hex(std::uintmax_t value)
{
    char text[2 + 2 * sizeof(std::uintmax_t) + 1];
    std::snprintf(text, sizeof text, "0x%jx", value);
    return text;
}

// "module(name+0x1f) [0x7ff6...]", like the other systems' frames; "module(+0x...)" without a name.
std::string frame_line(HANDLE process, bool have_symbols, void* address)
{
    const auto where = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(address));
    std::string line = module_of(address) + "(";
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (have_symbols && SymFromAddr(process, where, &displacement, symbol))
        line += demangled_name(symbol->Name) + "+" + hex(displacement);
    else
        line += "+" + hex(where);
    return line + ") [" + hex(where) + "]";
}

} // namespace

std::vector<std::string> capture_call_chain(int skip, int max_frames)
{
    skip = std::clamp(skip, 0, MAX_CAPTURE - 1);
    max_frames = std::clamp(max_frames, 0, std::min(MAX_CALL_CHAIN_FRAMES, MAX_CAPTURE - 1 - skip));
    if (max_frames == 0)
        return {};
    void* frames[MAX_CALL_CHAIN_FRAMES];
    // This function's own frame is skipped too.
    const USHORT count =
        CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(max_frames), frames, nullptr);
    std::vector<std::string> lines;
    lines.reserve(count);
    const HANDLE process = GetCurrentProcess();
    const std::lock_guard lock(symbol_mutex());
    const bool have_symbols = symbols_ready(process);
    for (USHORT i = 0; i < count; ++i)
        lines.push_back(frame_line(process, have_symbols, frames[i]));
    return lines;
}

} // namespace tarnwick::platform
