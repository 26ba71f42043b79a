#include "platform/single_instance.h"
#include "platform/text_win.h"

#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tarnwick::platform {

namespace {

std::mutex state_mutex;
HANDLE held_mutex = nullptr;

} // namespace

bool acquire_single_instance(const std::string& name)
{
    std::lock_guard guard(state_mutex);
    if (held_mutex)
        return true;
    // "Local\" puts the mutex in the namespace of the logon session.
    const std::wstring full_name = L"Local\\" + utf8_to_wide(name);
    HANDLE handle = CreateMutexW(nullptr, FALSE, full_name.c_str());
    if (!handle)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return false;
    }
    held_mutex = handle;
    return true;
}

void release_single_instance()
{
    std::lock_guard guard(state_mutex);
    if (!held_mutex)
        return;
    CloseHandle(held_mutex);
    held_mutex = nullptr;
}

} // namespace tarnwick::platform
