#pragma once

// Owners for xcb connections and replies, shared by the X11 services.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <string>

namespace tarnwick::platform::x11 {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T> Reply<T> wrap(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// A connection to the display DISPLAY names; closed when it goes.
struct Connection {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);

    Connection() = default;
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return c && !xcb_connection_has_error(c); }

    // The screen DISPLAY names, or nullptr when the display has no such screen.
    xcb_screen_t* screen() const
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen_number && it.rem; ++i)
            xcb_screen_next(&it);
        return it.rem ? it.data : nullptr;
    }
};

// The atom of `name`; XCB_ATOM_NONE when the server has none and `only_if_exists` is set.
inline xcb_atom_t intern(xcb_connection_t* c, const char* name, bool only_if_exists)
{
    auto reply = wrap(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// WM_NAME and other STRING properties are Latin-1.
inline std::string latin1_to_utf8(const std::string& in)
{
    std::string out;
    for (unsigned char ch : in) {
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        }
    }
    return out;
}

} // namespace tarnwick::platform::x11
