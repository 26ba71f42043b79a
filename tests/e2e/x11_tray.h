#pragma once

// A system tray on the test's own display, as far as a program can tell: an X client that owns the
// _NET_SYSTEM_TRAY_S<screen> selection, announces itself on the root window and notes the icons
// that ask to be docked. It draws nothing and embeds nothing.

#include <QSocketNotifier>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/x11_test.h"

namespace tarnwick::test {

class TrayStandIn {
public:
    explicit TrayStandIn(const QString& display, int screen_number = 0)
    {
        int preferred = screen_number;
        c_ = xcb_connect(display.toLatin1().constData(), &preferred);
        if (xcb_connection_has_error(c_))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen_number && it.rem; ++i)
            xcb_screen_next(&it);
        xcb_screen_t* screen = it.data;
        if (!screen)
            return;
        selection_ = atom(c_, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen_number)).c_str());
        opcode_ = atom(c_, "_NET_SYSTEM_TRAY_OPCODE");
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        auto* owner = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
        owned_ = owner && owner->owner == window_;
        std::free(owner);
        if (owned_) {
            // The MANAGER announcement that tray icons wait for.
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = screen->root;
            event.type = atom(c_, "MANAGER");
            event.data.data32[0] = XCB_CURRENT_TIME;
            event.data.data32[1] = selection_;
            event.data.data32[2] = window_;
            xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
        }
        sync(c_);
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    }
    ~TrayStandIn()
    {
        notifier_.reset();
        if (c_)
            xcb_disconnect(c_);
    }
    TrayStandIn(const TrayStandIn&) = delete;
    TrayStandIn& operator=(const TrayStandIn&) = delete;

    // True once the selection is ours, so programs on the display see a tray.
    bool ok() const { return c_ && !xcb_connection_has_error(c_) && owned_; }

    // How many icons asked to be docked so far (SYSTEM_TRAY_REQUEST_DOCK).
    int dock_requests()
    {
        drain();
        return dock_requests_;
    }

private:
    void drain()
    {
        if (!c_ || xcb_connection_has_error(c_))
            return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == opcode_ && message->data.data32[1] == 0)
                    ++dock_requests_;
            }
            std::free(event);
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0;
    xcb_atom_t opcode_ = 0;
    bool owned_ = false;
    int dock_requests_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tarnwick::test
