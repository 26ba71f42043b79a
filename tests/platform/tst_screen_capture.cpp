// Screen capture against a real X server (the test run provides one through xvfb-run), and the
// scaling and encoding of captured images.

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "platform/screen_capture.h"
#include "platform/screen_image.h"

using namespace tarnwick::platform;

namespace {

using EnvGuard = tarnwick::test::ScopedEnv;

// The pixel value of an RGB colour in the screen's visual.
std::uint32_t pixel_for(const xcb_screen_t* screen, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                auto place = [](std::uint32_t value, std::uint32_t mask) {
                    int shift = 0;
                    while (mask && !((mask >> shift) & 1u))
                        ++shift;
                    const std::uint32_t max = mask >> shift;
                    return ((value * max + 127) / 255) << shift;
                };
                return place(r, v.data->red_mask) | place(g, v.data->green_mask) | place(b, v.data->blue_mask);
            }
    return 0;
}

} // namespace

class TestScreenCapture : public QObject {
    Q_OBJECT

private slots:
    void capturesAKnownWindow()
    {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
            QSKIP("DISPLAY is not set: run under an X server (xvfb-run) to test the real capture");
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            QSKIP("the X server named by DISPLAY does not answer");
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const int width = screen->width_in_pixels;
        const int height = screen->height_in_pixels;

        // An override-redirect window at the top left, filled by the server with its background.
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {pixel_for(screen, 0xFF, 0x80, 0x40), 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(c, w);
        xcb_flush(c);
        // Once the window is exposed its background has been painted.
        while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
            const bool exposed = (e->response_type & 0x7F) == XCB_EXPOSE;
            std::free(e);
            if (exposed)
                break;
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip

        // Other tests may share this display: keep the window on top until a capture shows it.
        ScreenPixels pixels;
        auto capture_shows_window = [&] {
            const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
            xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, above);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            pixels = capture_primary_screen_pixels();
            return pixels.argb.size() == std::size_t(width) * std::size_t(height) &&
                   pixels.argb[std::size_t(10) * width + 20] == 0xFFFF8040u;
        };
        QTRY_VERIFY_WITH_TIMEOUT(capture_shows_window(), 10000);
        QCOMPARE(pixels.width, width);
        QCOMPARE(pixels.height, height);

        const QImage image = capture_primary_screen();
        QCOMPARE(image.size(), QSize(width, height));
        QCOMPARE(image.pixel(20, 10), qRgb(0xFF, 0x80, 0x40));
        const QImage png = QImage::fromData(encode_png(image), "PNG");
        QCOMPARE(png.pixel(63, 47), qRgb(0xFF, 0x80, 0x40));

        xcb_destroy_window(c, w);
        xcb_disconnect(c);
    }

    void withoutDisplayCaptureFails()
    {
        EnvGuard display("DISPLAY", std::string(":59999"));
        QVERIFY_THROWS_EXCEPTION(ScreenCaptureError, capture_primary_screen_pixels());
        try {
            capture_primary_screen();
        } catch (const std::exception& e) {
            QCOMPARE(std::string(e.what()), std::string("No X display available for screen capture"));
        }
    }

    void scalesToWidth_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<int>("max_width");
        QTest::addColumn<QSize>("output");
        QTest::newRow("wider") << QSize(1600, 900) << 1280 << QSize(1280, 720);
        QTest::newRow("height-cut") << QSize(1000, 333) << 320 << QSize(320, 106);
        QTest::newRow("exact") << QSize(1280, 800) << 1280 << QSize(1280, 800);
        QTest::newRow("narrower") << QSize(640, 480) << 1280 << QSize(640, 480);
    }
    void scalesToWidth()
    {
        QFETCH(QSize, input);
        QFETCH(int, max_width);
        QFETCH(QSize, output);
        QImage image(input, QImage::Format_RGB32);
        image.fill(Qt::white);
        QCOMPARE(scale_to_width(image, max_width).size(), output);
    }

    void encodesJpegAtQuality()
    {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(qRgb(30, 160, 90));
        const QByteArray low = encode_jpeg(image, 20);
        const QByteArray high = encode_jpeg(image, 90);
        QVERIFY(low.startsWith("\xFF\xD8"));
        const QImage decoded = QImage::fromData(high, "JPEG");
        QCOMPARE(decoded.size(), QSize(400, 300));
        const QColor centre = decoded.pixelColor(200, 150);
        QVERIFY(qAbs(centre.green() - 160) < 8 && qAbs(centre.red() - 30) < 8);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, encode_png(QImage()));
    }
};

QTEST_GUILESS_MAIN(TestScreenCapture)
#include "tst_screen_capture.moc"
