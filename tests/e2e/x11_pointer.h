#pragma once

// The mouse of the person in front of a test display: clicks through XTest, and dragging local
// files from outside onto a window through the XDND protocol, as a file manager does.

#include <QByteArray>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/support/x11_test.h"

namespace tarnwick::test {

class Pointer {
public:
    explicit Pointer(const QString& display)
    {
        c_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Pointer()
    {
        if (c_)
            xcb_disconnect(c_);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool ok() const { return c_ && !xcb_connection_has_error(c_) && screen_; }

    // A left click at a point of the screen.
    void click(QPoint at)
    {
        move(at);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync(c_);
    }

    // Drags `paths` from a source window of our own onto `target` and drops them at `at` (screen
    // coordinates). True once the target has accepted the drop and said it is finished.
    bool drop_files(xcb_window_t target, QPoint at, const QStringList& paths, int timeout_ms = 10000)
    {
        if (!ok())
            return false;
        QByteArray uri_list;
        for (const QString& path : paths)
            uri_list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
        const xcb_atom_t selection = atom(c_, "XdndSelection");
        const xcb_atom_t uri_type = atom(c_, "text/uri-list");
        const xcb_atom_t copy = atom(c_, "XdndActionCopy");

        const xcb_window_t source = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, source, screen_->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c_, source, selection, XCB_CURRENT_TIME);
        move(at);

        const auto send = [&](const char* type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3,
                              std::uint32_t d4) {
            xcb_client_message_event_t m;
            std::memset(&m, 0, sizeof m);
            m.response_type = XCB_CLIENT_MESSAGE;
            m.format = 32;
            m.window = target;
            m.type = atom(c_, type);
            m.data.data32[0] = source;
            m.data.data32[1] = d1;
            m.data.data32[2] = d2;
            m.data.data32[3] = d3;
            m.data.data32[4] = d4;
            xcb_send_event(c_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
            xcb_flush(c_);
        };
        const std::uint32_t position = (std::uint32_t(at.x()) << 16) | std::uint32_t(at.y() & 0xffff);
        send("XdndEnter", 5u << 24, uri_type, XCB_NONE, XCB_NONE);
        send("XdndPosition", 0, position, XCB_CURRENT_TIME, copy);

        bool accepted = false;
        bool dropped = false;
        bool finished = false;
        QElapsedTimer clock;
        clock.start();
        while (!finished && clock.elapsed() < timeout_ms) {
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                QTest::qWait(10);
                continue;
            }
            const std::uint8_t kind = event->response_type & 0x7f;
            if (kind == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (m->type == atom(c_, "XdndStatus")) {
                    accepted = (m->data.data32[1] & 1u) != 0;
                    if (accepted && !dropped) {
                        send("XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
                        dropped = true;
                    }
                } else if (m->type == atom(c_, "XdndFinished")) {
                    finished = true;
                }
            } else if (kind == XCB_SELECTION_REQUEST) {
                const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                xcb_selection_notify_event_t n;
                std::memset(&n, 0, sizeof n);
                n.response_type = XCB_SELECTION_NOTIFY;
                n.time = r->time;
                n.requestor = r->requestor;
                n.selection = r->selection;
                n.target = r->target;
                n.property = XCB_NONE;
                if (r->target == uri_type && r->property != XCB_NONE) {
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, uri_type, 8,
                                        std::uint32_t(uri_list.size()), uri_list.constData());
                    n.property = r->property;
                }
                xcb_send_event(c_, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
                xcb_flush(c_);
            }
            std::free(event);
        }
        xcb_destroy_window(c_, source);
        sync(c_);
        return accepted && finished;
    }

private:
    void move(QPoint at)
    {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, std::int16_t(at.x()),
                            std::int16_t(at.y()), 0);
        sync(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace tarnwick::test
