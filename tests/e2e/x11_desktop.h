#pragma once

// A display of the test's own (an Xvfb server nobody else draws on or types into) and what a
// user does on it: find the windows on screen, type on the keyboard through XTest and take a
// picture of the whole screen.

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/support/x11_test.h"

namespace tarnwick::test {

// An Xvfb server on a free display number; it ends with this object.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Starts the server and waits until it names its display. False when it cannot start.
    bool start(int width = 1280, int height = 800, int timeout_ms = 20000)
    {
        // -displayfd 1: the server picks a free number and writes it on its standard output
        // once it accepts connections.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-br")});
        if (!server_.waitForStarted(timeout_ms))
            return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (!server_.waitForReadyRead(timeout_ms))
                return false;
            out += server_.readAllStandardOutput();
        }
        name_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return true;
    }
    void stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    // ":N"
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

struct ScreenWindow {
    xcb_window_t id = 0;
    QRect geometry;
    QString title;
};

// A connection to a display, acting as the person in front of it.
class Desktop {
public:
    explicit Desktop(const QString& display)
    {
        c_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        load_keyboard_map();
    }
    ~Desktop()
    {
        if (c_)
            xcb_disconnect(c_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return c_ && !xcb_connection_has_error(c_) && screen_; }

    // The top-level windows that are mapped and viewable, bottom first.
    std::vector<ScreenWindow> visible_windows()
    {
        std::vector<ScreenWindow> out;
        if (!ok())
            return out;
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
        if (!tree)
            return out;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                                  attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            std::free(attributes);
            if (!viewable)
                continue;
            auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
            if (!geometry)
                continue;
            ScreenWindow w;
            w.id = children[i];
            w.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            std::free(geometry);
            w.title = title_of(children[i]);
            out.push_back(w);
        }
        std::free(tree);
        return out;
    }

    // The visible window with this title, or one of this size when `title` is empty.
    std::optional<ScreenWindow> find_window(const QString& title, QSize size = {})
    {
        for (const ScreenWindow& w : visible_windows())
            if ((!title.isEmpty() && w.title == title) || (title.isEmpty() && w.geometry.size() == size))
                return w;
        return std::nullopt;
    }

    // Gives the keyboard to a window, as a window manager does when it is clicked.
    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync(c_);
    }

    // Types letters, digits, blanks and tabs as key presses.
    void type(const QString& text)
    {
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u == '\t')
                tap(0xff09);
            else if (u == '\n')
                tap(0xff0d);
            else if (u >= 'A' && u <= 'Z')
                tap(u - 'A' + 'a', true);
            else
                tap(u);
        }
        sync(c_);
    }

    // The whole screen as it is shown now.
    QImage grab_screen()
    {
        if (!ok())
            return {};
        const uint16_t width = screen_->width_in_pixels;
        const uint16_t height = screen_->height_in_pixels;
        auto* reply = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, width, height, ~0u), nullptr);
        if (!reply)
            return {};
        QImage image;
        if (xcb_get_image_data_length(reply) >= int(width) * height * 4)
            image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
        std::free(reply);
        return image;
    }

private:
    QString title_of(xcb_window_t window)
    {
        for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
            auto* reply = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, atom(c_, property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
            QString text;
            if (reply && xcb_get_property_value_length(reply) > 0)
                text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                         xcb_get_property_value_length(reply));
            std::free(reply);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }

    void load_keyboard_map()
    {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        min_keycode_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, min_keycode_, uint8_t(count)), nullptr);
        if (!reply)
            return;
        per_keycode_ = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }

    xcb_keycode_t keycode_for(xcb_keysym_t keysym) const
    {
        for (std::size_t i = 0; per_keycode_ && i < keysyms_.size(); i += per_keycode_)
            if (keysyms_[i] == keysym)
                return xcb_keycode_t(min_keycode_ + i / per_keycode_);
        return 0;
    }

    void key(xcb_keycode_t code, bool press)
    {
        xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    void tap(xcb_keysym_t keysym, bool shifted = false)
    {
        const xcb_keycode_t code = keycode_for(keysym);
        const xcb_keycode_t shift = keycode_for(0xffe1);
        if (!code)
            return;
        if (shifted)
            key(shift, true);
        key(code, true);
        key(code, false);
        if (shifted)
            key(shift, false);
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_keycode_t min_keycode_ = 0;
    int per_keycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
};

} // namespace tarnwick::test
