#pragma once

// Capture of the primary screen as plain pixels, which any thread may hold. Raises
// ScreenCaptureError with the reason when there is no screen to read.

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tarnwick::platform {

class ScreenCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScreenPixels {
    int width = 0;
    int height = 0;
    // 0xFFRRGGBB per pixel, rows top to bottom, width * height entries.
    std::vector<std::uint32_t> argb;
};

ScreenPixels capture_primary_screen_pixels();

} // namespace tarnwick::platform
