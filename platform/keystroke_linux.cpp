#include "platform/keystroke.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/x11_linux.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarnwick::platform {
namespace {

constexpr xcb_keysym_t KEYSYM_CONTROL_L = 0xffe3;
constexpr xcb_keysym_t KEYSYM_LOWER_W = 0x0077;
constexpr xcb_keysym_t KEYSYM_UPPER_W = 0x0057;

// The first key code whose mapping holds `sym` in any column; 0 when none does.
xcb_keycode_t keycode_for(const xcb_get_keyboard_mapping_reply_t* mapping, xcb_keycode_t first,
                          std::initializer_list<xcb_keysym_t> syms)
{
    const int per_code = mapping->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping);
    const xcb_keysym_t* all = xcb_get_keyboard_mapping_keysyms(mapping);
    if (per_code <= 0)
        return 0;
    for (int i = 0; i < total; ++i)
        for (xcb_keysym_t sym : syms)
            if (all[i] == sym)
                return static_cast<xcb_keycode_t>(first + i / per_code);
    return 0;
}

void fake_key(xcb_connection_t* c, uint8_t type, xcb_keycode_t code, xcb_window_t root)
{
    xcb_void_cookie_t cookie = xcb_test_fake_input_checked(c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        const int code_value = error->error_code;
        std::free(error);
        throw std::runtime_error("synthetic key refused by the display (error " + std::to_string(code_value) + ")");
    }
}

} // namespace

void send_close_tab_keystroke()
{
    x11::Connection conn;
    if (!conn.ok())
        throw std::runtime_error("no display to send the keystroke to");

    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn.c, &xcb_test_id);
    if (!xtest || !xtest->present)
        throw std::runtime_error("the display has no XTEST extension");

    const xcb_screen_t* screen = conn.screen();
    if (!screen)
        throw std::runtime_error("the display has no screen");
    const xcb_window_t root = screen->root;
    const xcb_setup_t* setup = xcb_get_setup(conn.c);

    const xcb_keycode_t first = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto mapping =
        x11::wrap(xcb_get_keyboard_mapping_reply(conn.c, xcb_get_keyboard_mapping(conn.c, first, count), nullptr));
    if (!mapping)
        throw std::runtime_error("the keyboard mapping could not be read");

    const xcb_keycode_t control = keycode_for(mapping.get(), first, {KEYSYM_CONTROL_L});
    const xcb_keycode_t w = keycode_for(mapping.get(), first, {KEYSYM_LOWER_W, KEYSYM_UPPER_W});
    if (!control || !w)
        throw std::runtime_error("the keyboard has no Control or W key");

    fake_key(conn.c, XCB_KEY_PRESS, control, root);
    try {
        fake_key(conn.c, XCB_KEY_PRESS, w, root);
        fake_key(conn.c, XCB_KEY_RELEASE, w, root);
    } catch (...) {
        // Never leave Control held down.
        xcb_test_fake_input(conn.c, XCB_KEY_RELEASE, control, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(conn.c);
        throw;
    }
    fake_key(conn.c, XCB_KEY_RELEASE, control, root);
    xcb_flush(conn.c);
}

} // namespace tarnwick::platform
