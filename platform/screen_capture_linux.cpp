#include "platform/screen_capture.h"

#include <xcb/xcb.h>

#include "platform/x11_linux.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace tarnwick::platform {
namespace {

// Bits of `value` selected by `mask`, scaled to 0..255.
std::uint32_t channel(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u))
        ++shift;
    std::uint32_t max = mask >> shift;
    std::uint32_t v = (value & mask) >> shift;
    return max == 255 ? v : (v * 255u + max / 2) / max;
}

const xcb_visualtype_t* find_visual(const xcb_screen_t* screen, xcb_visualid_t id)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == id)
                return v.data;
    return nullptr;
}

const xcb_format_t* find_format(const xcb_setup_t* setup, std::uint8_t depth)
{
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data;
    return nullptr;
}

} // namespace

ScreenPixels capture_primary_screen_pixels()
{
    x11::Connection conn;
    if (!conn.ok())
        throw ScreenCaptureError("No X display available for screen capture");
    const xcb_screen_t* screen = conn.screen();
    if (!screen)
        throw ScreenCaptureError("The X display has no screen to capture");
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    if (width <= 0 || height <= 0)
        throw ScreenCaptureError("The screen has no size");

    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(conn.c,
                            xcb_get_image(conn.c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                            &error),
        &std::free);
    if (error) {
        std::string text = "Screen capture failed with X error " + std::to_string(error->error_code);
        std::free(error);
        throw ScreenCaptureError(text);
    }
    if (!reply)
        throw ScreenCaptureError("Screen capture failed: the X server did not answer");

    const xcb_setup_t* setup = xcb_get_setup(conn.c);
    const xcb_format_t* format = find_format(setup, reply->depth);
    const xcb_visualtype_t* visual = find_visual(screen, reply->visual ? reply->visual : screen->root_visual);
    if (!format || !visual)
        throw ScreenCaptureError("Screen capture failed: unknown pixel format");
    const int bpp = format->bits_per_pixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        throw ScreenCaptureError("Screen capture failed: unsupported pixel size " + std::to_string(bpp));
    const int pad = format->scanline_pad ? format->scanline_pad : 32;
    const std::size_t stride = static_cast<std::size_t>((width * bpp + pad - 1) / pad * pad / 8);
    const int length = xcb_get_image_data_length(reply.get());
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    if (length < 0 || static_cast<std::size_t>(length) < stride * static_cast<std::size_t>(height))
        throw ScreenCaptureError("Screen capture failed: short image data");

    const bool msb = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const int bytes = bpp / 8;
    ScreenPixels out;
    out.width = width;
    out.height = height;
    out.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = data + stride * static_cast<std::size_t>(y);
        std::uint32_t* dst = out.argb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * bytes;
            std::uint32_t v = 0;
            for (int b = 0; b < bytes; ++b)
                v |= static_cast<std::uint32_t>(msb ? p[b] << (8 * (bytes - 1 - b)) : p[b] << (8 * b));
            dst[x] = 0xFF000000u | channel(v, visual->red_mask) << 16 | channel(v, visual->green_mask) << 8 |
                     channel(v, visual->blue_mask);
        }
    }
    return out;
}

} // namespace tarnwick::platform
