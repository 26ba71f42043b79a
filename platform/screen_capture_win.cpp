#include "platform/screen_capture.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace tarnwick::platform {
namespace {

std::string last_error_text(const char* what)
{
    return std::string(what) + " failed with code " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

} // namespace

ScreenPixels capture_primary_screen_pixels()
{
    // The primary monitor's origin is (0, 0) of the virtual screen.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0)
        throw ScreenCaptureError("The screen has no size");

    HDC screen = GetDC(nullptr);
    if (!screen)
        throw ScreenCaptureError(last_error_text("GetDC"));
    HDC memory = CreateCompatibleDC(screen);
    if (!memory) {
        ReleaseDC(nullptr, screen);
        throw ScreenCaptureError(last_error_text("CreateCompatibleDC"));
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        throw ScreenCaptureError(last_error_text("CreateDIBSection"));
    }
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT);
    std::string error = copied ? std::string() : last_error_text("BitBlt");
    GdiFlush();

    ScreenPixels out;
    if (copied) {
        out.width = width;
        out.height = height;
        out.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::memcpy(out.argb.data(), bits, out.argb.size() * sizeof(std::uint32_t));
        for (auto& pixel : out.argb)
            pixel |= 0xFF000000u;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied)
        throw ScreenCaptureError(error);
    return out;
}

} // namespace tarnwick::platform
