// The synthetic Ctrl+W against a real X server: the test's own window has the focus and must
// receive Control, then W with Control held, then both releases.

#include <QTest>

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/keystroke.h"

namespace {

struct Event {
    uint8_t type;
    xcb_keycode_t code;
    uint16_t state;
};

// The next event, waiting on the connection at most until `deadline`; nullptr when none came.
xcb_generic_event_t* next_event(xcb_connection_t* c, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (xcb_generic_event_t* e = xcb_poll_for_event(c))
            return e;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(c))
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
}

} // namespace

class TestKeystroke : public QObject {
    Q_OBJECT

private slots:
    void controlWReachesTheFocusedWindow()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (the test runs under xvfb-run)");
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> guard(c, &xcb_disconnect);
        if (xcb_connection_has_error(c))
            QSKIP("the X display does not answer");
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t mask[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, mask);
        xcb_map_window(c, window);
        xcb_flush(c);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool mapped = false;
        while (!mapped) {
            xcb_generic_event_t* e = next_event(c, deadline);
            QVERIFY2(e, "the window was never mapped");
            mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(e);
        }
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the focus is set once this returns

        tarnwick::platform::send_close_tab_keystroke();

        std::vector<Event> keys;
        while (keys.size() < 4) {
            xcb_generic_event_t* e = next_event(c, deadline);
            QVERIFY2(e, "fewer than four key events arrived");
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                keys.push_back({type, k->detail, k->state});
            }
            std::free(e);
        }
        QCOMPARE(keys[0].type, uint8_t(XCB_KEY_PRESS));
        QCOMPARE(keys[0].state & XCB_MOD_MASK_CONTROL, 0);
        QCOMPARE(keys[1].type, uint8_t(XCB_KEY_PRESS));
        QVERIFY(keys[1].state & XCB_MOD_MASK_CONTROL);
        QVERIFY(keys[1].code != keys[0].code);
        QCOMPARE(keys[2].type, uint8_t(XCB_KEY_RELEASE));
        QCOMPARE(keys[2].code, keys[1].code);
        QCOMPARE(keys[3].type, uint8_t(XCB_KEY_RELEASE));
        QCOMPARE(keys[3].code, keys[0].code);

        // The W key is the one the server maps to the letter w.
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keys[1].code, 1), nullptr), &std::free);
        QVERIFY(mapping);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        bool is_w = false;
        for (int i = 0; i < mapping->keysyms_per_keycode; ++i)
            is_w = is_w || syms[i] == 0x77 || syms[i] == 0x57;
        QVERIFY(is_w);
    }

    void failsWithoutADisplay()
    {
        const QByteArray saved = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":65000");
        bool failed = false;
        try {
            tarnwick::platform::send_close_tab_keystroke();
        } catch (const std::runtime_error&) {
            failed = true;
        }
        if (saved.isNull())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", saved);
        QVERIFY(failed);
    }
};

QTEST_GUILESS_MAIN(TestKeystroke)
#include "tst_keystroke.moc"
