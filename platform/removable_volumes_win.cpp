#include "platform/removable_volumes.h"
#include "platform/text_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tarnwick::platform {
namespace {

bool removable_root(const std::wstring& root)
{
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE;
}

class LogicalDriveVolumes : public RemovableVolumes {
public:
    std::optional<std::vector<std::string>> list() override
    {
        std::wstring buffer(512, L'\0');
        DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n > buffer.size()) {
            buffer.assign(n + 1, L'\0');
            n = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        }
        if (n == 0 || n > buffer.size())
            return std::nullopt;
        std::vector<std::string> out;
        for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) {
            const std::wstring root(p);
            // DRIVE_UNKNOWN and every other type are skipped alike.
            if (!removable_root(root))
                continue;
            std::string drive = wide_to_utf8(root);
            std::transform(drive.begin(), drive.end(), drive.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
            out.push_back(drive);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    bool is_removable(const std::string& drive) override { return removable_root(utf8_to_wide(drive)); }
};

std::atomic<unsigned long> next_window_number{1};

// A hidden top-level window: volume broadcasts (DBT_DEVTYP_VOLUME) go to top-level windows only.
class DeviceChangeWindow : public VolumeChangeSource {
public:
    DeviceChangeWindow() : number_(next_window_number++) {}

    std::string run(const std::function<void(const VolumeChange&)>& on_change) override
    {
        on_change_ = &on_change;
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        const std::wstring class_name = L"USBMonitorWindow_" + std::to_wstring(number_);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &DeviceChangeWindow::window_proc;
        wc.hInstance = instance;
        wc.lpszClassName = class_name.c_str();
        if (!RegisterClassExW(&wc)) {
            const DWORD error = GetLastError();
            if (error != ERROR_CLASS_ALREADY_EXISTS)
                return system_error_text(error);
        }
        HWND window =
            CreateWindowExW(0, class_name.c_str(), L"USBMonitor", 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
        if (!window)
            return last_error_text();
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                DestroyWindow(window);
                return {};
            }
            window_ = window;
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        {
            std::lock_guard lock(mutex_);
            window_ = nullptr;
        }
        DestroyWindow(window);
        UnregisterClassW(class_name.c_str(), instance);
        return {};
    }

    void stop() override
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (window_)
            PostMessageW(window_, WM_QUIT, 0, 0);
    }

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<DeviceChangeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_DEVICECHANGE && (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE))
            self->device_change(wparam, lparam);
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void device_change(WPARAM wparam, LPARAM lparam) noexcept
    {
        if (lparam == 0)
            return;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
        if (header->dbch_devicetype != DBT_DEVTYP_VOLUME)
            return;
        const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lparam);
        try {
            VolumeChange change;
            change.kind = wparam == DBT_DEVICEARRIVAL ? VolumeChange::Kind::arrival : VolumeChange::Kind::removal;
            change.drives = drives_of_unit_mask(volume->dbcv_unitmask);
            if (on_change_ && *on_change_)
                (*on_change_)(change);
        } catch (...) {
            // Nothing may unwind into the system's dispatcher; the receiver reports its own errors.
        }
    }

    const unsigned long number_;
    const std::function<void(const VolumeChange&)>* on_change_ = nullptr;
    std::mutex mutex_;
    bool stopped_ = false;
    HWND window_ = nullptr;
};

} // namespace

std::unique_ptr<RemovableVolumes> make_removable_volumes(VolumeSources)
{
    return std::make_unique<LogicalDriveVolumes>();
}

std::unique_ptr<VolumeChangeSource> make_volume_change_source(VolumeSources)
{
    return std::make_unique<DeviceChangeWindow>();
}

} // namespace tarnwick::platform
