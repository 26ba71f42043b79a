#include "platform/idle_time.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "platform/x11_linux.h"

#include <cstdlib>
#include <memory>

namespace tarnwick::platform {

std::optional<std::uint64_t> idle_milliseconds()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::nullopt;
    x11::Connection conn;
    xcb_connection_t* c = conn.c;
    if (!conn.ok())
        return std::nullopt;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!ext || !ext->present)
        return std::nullopt;
    const xcb_screen_t* screen = conn.screen();
    if (!screen)
        return std::nullopt;
    auto info = x11::wrap(xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, screen->root), nullptr));
    if (!info)
        return std::nullopt;
    return info->ms_since_user_input;
}

} // namespace tarnwick::platform
