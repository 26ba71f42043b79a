#include "platform/idle_time.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tarnwick::platform {

std::optional<std::uint64_t> idle_milliseconds()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::nullopt;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (!c || xcb_connection_has_error(c.get()))
        return std::nullopt;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_screensaver_id);
    if (!ext || !ext->present)
        return std::nullopt;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    if (!screen)
        return std::nullopt;
    std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> info(
        xcb_screensaver_query_info_reply(c.get(), xcb_screensaver_query_info(c.get(), screen->root), nullptr),
        &std::free);
    if (!info)
        return std::nullopt;
    return info->ms_since_user_input;
}

} // namespace tarnwick::platform
