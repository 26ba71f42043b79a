#include "platform/processes.h"
#include "platform/text_win.h"

#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarnwick::platform {
namespace {

struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE value = nullptr) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};

bool valid_pid(ProcessId pid)
{
    return pid > 0 && pid <= 0xFFFFFFFFll;
}

HANDLE open(ProcessId pid, DWORD access)
{
    if (!valid_pid(pid))
        return nullptr;
    return OpenProcess(access, FALSE, static_cast<DWORD>(pid));
}

std::string base_name(const std::wstring& path)
{
    auto slash = path.find_last_of(L"\\/");
    return wide_to_utf8(slash == std::wstring::npos ? path.c_str() : path.c_str() + slash + 1);
}

// The image name from a Toolhelp snapshot, for processes that cannot be opened.
std::optional<std::string> snapshot_name(ProcessId pid)
{
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap.h, &entry); ok; ok = Process32NextW(snap.h, &entry))
        if (static_cast<ProcessId>(entry.th32ProcessID) == pid)
            return wide_to_utf8(entry.szExeFile);
    return std::nullopt;
}

// Undocumented but stable since Windows XP: the system-wide handle table.
struct HandleEntry {
    PVOID object;
    ULONG_PTR process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004L);

std::vector<unsigned char> handle_table()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return {};
    auto query = reinterpret_cast<NtQuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!query)
        return {};
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        LONG status =
            query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 65536));
            continue;
        }
        if (status < 0)
            return {};
        return buffer;
    }
    return {};
}

std::string final_path(HANDLE file)
{
    std::vector<wchar_t> buffer(1024);
    DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buffer.size())
        return {};
    std::wstring path(buffer.data(), n);
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0)
        path = path.substr(4);
    return wide_to_utf8(path.c_str());
}

} // namespace

std::optional<std::string> process_name(ProcessId pid)
{
    Handle process(open(pid, PROCESS_QUERY_LIMITED_INFORMATION));
    if (process) {
        wchar_t buffer[MAX_PATH * 4];
        DWORD size = static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0]));
        if (QueryFullProcessImageNameW(process.h, 0, buffer, &size))
            return base_name(std::wstring(buffer, size));
    }
    return snapshot_name(pid);
}

std::string process_user(ProcessId pid)
{
    Handle process(open(pid, PROCESS_QUERY_LIMITED_INFORMATION));
    if (!process)
        return {};
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process.h, TOKEN_QUERY, &raw_token))
        return {};
    Handle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        return {};
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, user->User.Sid, name, &name_size, domain, &domain_size, &use))
        return {};
    return wide_to_utf8(domain) + "\\" + wide_to_utf8(name);
}

std::vector<ProcessInfo> list_processes()
{
    std::vector<ProcessInfo> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap.h, &entry); ok; ok = Process32NextW(snap.h, &entry)) {
        ProcessId pid = entry.th32ProcessID;
        out.push_back(ProcessInfo{pid, wide_to_utf8(entry.szExeFile), process_user(pid)});
    }
    std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return out;
}

std::optional<std::vector<std::string>> process_open_files(ProcessId pid)
{
    Handle process(open(pid, PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION));
    if (!process)
        return std::nullopt;
    std::vector<unsigned char> table = handle_table();
    if (table.empty())
        return std::nullopt;
    const auto* handles = reinterpret_cast<const HandleTable*>(table.data());
    const std::size_t capacity = (table.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
    const std::size_t count = std::min<std::size_t>(handles->count, capacity);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        const HandleEntry& e = handles->entries[i];
        if (static_cast<ProcessId>(e.process_id) != pid)
            continue;
        HANDLE raw = nullptr;
        if (!DuplicateHandle(process.h, reinterpret_cast<HANDLE>(e.handle_value), GetCurrentProcess(), &raw, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            continue;
        Handle dup(raw);
        // Only disk files: asking a pipe for its name can block forever.
        if (GetFileType(dup.h) != FILE_TYPE_DISK)
            continue;
        std::string path = final_path(dup.h);
        if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    }
    return out;
}

ProcessId current_process_id()
{
    return static_cast<ProcessId>(GetCurrentProcessId());
}

bool terminate_process(ProcessId pid)
{
    Handle process(open(pid, PROCESS_TERMINATE));
    return process && TerminateProcess(process.h, 1);
}

bool kill_process(ProcessId pid)
{
    return terminate_process(pid);
}

bool process_running(ProcessId pid)
{
    Handle process(open(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(process.h, 0) == WAIT_TIMEOUT;
}

bool wait_for_process_exit(ProcessId pid, std::chrono::milliseconds timeout)
{
    Handle process(open(pid, SYNCHRONIZE));
    if (!process)
        return GetLastError() != ERROR_ACCESS_DENIED;
    DWORD wait =
        timeout.count() < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(timeout.count(), 0xFFFFFFFEll));
    return WaitForSingleObject(process.h, wait) == WAIT_OBJECT_0;
}

ProcessControl& system_process_control()
{
    static ProcessControl control;
    return control;
}

} // namespace tarnwick::platform
