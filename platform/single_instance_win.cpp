#include "platform/single_instance.h"

#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tarnwick::platform {

namespace {

std::mutex state_mutex;
HANDLE held_mutex = nullptr;

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

} // namespace

bool acquire_single_instance(const std::string& name)
{
    std::lock_guard guard(state_mutex);
    if (held_mutex)
        return true;
    // "Local\" puts the mutex in the namespace of the logon session.
    const std::wstring full_name = L"Local\\" + widen(name);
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
