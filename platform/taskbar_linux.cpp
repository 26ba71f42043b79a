#include "platform/taskbar.h"

#include <xcb/xcb.h>

#include "platform/x11_linux.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tarnwick::platform {

namespace {

using x11::Reply;

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    return x11::intern(c, name, false);
}

} // namespace

void keep_window_off_taskbar(std::uintptr_t native_window)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        throw std::runtime_error("no X display");
    x11::Connection conn;
    xcb_connection_t* c = conn.c;
    if (!conn.ok())
        throw std::runtime_error("cannot connect to the X display");
    const auto window = static_cast<xcb_window_t>(native_window);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    if (!window || !attributes)
        throw std::runtime_error("no such X window");
    const xcb_atom_t state = intern(c, "_NET_WM_STATE");
    const xcb_atom_t skip = intern(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        throw std::runtime_error("the window manager atoms are missing");

    if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        // A mapped window's state belongs to the window manager: ask it.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = state;
        event.data.data32[0] = 1; // add
        event.data.data32[1] = skip;
        event.data.data32[3] = 1; // from a normal application
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // An unmapped window carries the state the window manager reads when it is mapped.
        Reply<xcb_get_property_reply_t> current(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr),
            &std::free);
        if (current && current->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
            int count = xcb_get_property_value_length(current.get()) / 4;
            for (int i = 0; i < count; ++i)
                if (atoms[i] == skip)
                    return;
        }
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1, &skip);
    }
    if (xcb_flush(c) <= 0)
        throw std::runtime_error("the X connection failed");
}

} // namespace tarnwick::platform
