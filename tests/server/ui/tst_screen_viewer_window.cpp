#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "server/ui/bounded_image.h"
#include "server/ui/screen_viewer_window.h"
#include "tests/support/widget_test.h"

using tarnwick::monitor::read_bounded_image;
using tarnwick::monitor::ScreenViewerWindow;

namespace {

// A screen-like picture: a desktop colour, a window and a task bar, so screenshots show scaling.
QImage screen_picture(int width, int height, QColor desktop)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(desktop);
    QPainter p(&image);
    p.fillRect(QRect(width / 8, height / 8, width / 2, height / 2), QColor("#FFFFFF"));
    p.fillRect(QRect(width / 8, height / 8, width / 2, height / 16), QColor("#0F4C81"));
    p.fillRect(QRect(0, height - height / 14, width, height / 14), QColor("#1E293B"));
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32_of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_u32(QByteArray& bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A small, valid PNG whose header announces a giant picture (with a correct checksum).
QByteArray png_announcing(quint32 width, quint32 height)
{
    QByteArray png = encoded(screen_picture(4, 4, Qt::red), "PNG");
    // Signature (8), length (4), "IHDR" (4), then width and height; the CRC follows the 13 data bytes.
    put_u32(png, 16, width);
    put_u32(png, 20, height);
    put_u32(png, 29, crc32_of(png.mid(12, 17)));
    return png;
}

QSize shown_size(const ScreenViewerWindow& v)
{
    const QPixmap pixmap = v.preview_label->pixmap();
    return pixmap.isNull() ? QSize() : pixmap.size();
}

bool fits(QSize picture, QSize area)
{
    return picture.width() <= area.width() && picture.height() <= area.height() &&
           (picture.width() == area.width() || picture.height() == area.height());
}

} // namespace

class ScreenViewerWindowTest : public QObject {
    Q_OBJECT

private slots:
    void newViewerWaitsForAPicture()
    {
        QWidget owner;
        auto* v = new ScreenViewerWindow("LAB1-PC07", &owner);
        QVERIFY(v->isWindow());
        QVERIFY(v->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(v->windowTitle(), QStringLiteral("Screen Viewer - LAB1-PC07"));
        QCOMPARE(v->size(), QSize(900, 600));
        QCOMPARE(v->name_label->text(), QStringLiteral("LAB1-PC07"));
        QCOMPARE(v->time_label->text(), QStringLiteral("-"));
        QCOMPARE(v->snapshot_btn->text(), QStringLiteral("Snapshot"));
        QCOMPARE(v->preview_label->text(), QStringLiteral("No screenshot yet"));
        QCOMPARE(v->preview_label->minimumSize(), QSize(480, 300));
        QVERIFY(tarnwick::test::show_at(v, 900, 600));
        QVERIFY(!tarnwick::test::save_screenshot(v, "screen_viewer_empty").isEmpty());
        // Resizing before any picture changes nothing.
        v->resize(700, 500);
        tarnwick::test::settle();
        QCOMPARE(v->preview_label->text(), QStringLiteral("No screenshot yet"));
        QCOMPARE(v->time_label->text(), QStringLiteral("-"));
        delete v;
    }

    void framesShowFittedOrUnavailable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("shot");
        QTest::newRow("good-jpeg-frame") << encoded(screen_picture(1280, 720, QColor("#3B82F6")), "JPEG") << true
                                         << "screen_viewer_frame";
        QTest::newRow("small-png-is-enlarged")
            << encoded(screen_picture(160, 90, QColor("#22C55E")), "PNG") << true << "";
        QTest::newRow("not-an-image") << QByteArray("this is not a picture") << false << "screen_viewer_broken";
        QTest::newRow("truncated-jpeg") << encoded(screen_picture(640, 360, Qt::gray), "JPEG").left(40) << false << "";
        QTest::newRow("header-announces-giant-picture") << png_announcing(60000, 60000) << false << "";
        QTest::newRow("no-bytes") << QByteArray() << false << "";
    }
    void framesShowFittedOrUnavailable()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        QFETCH(QString, shot);
        ScreenViewerWindow v("LAB1-PC07");
        QVERIFY(tarnwick::test::show_at(&v, 900, 600));
        v.set_frame(bytes, "2026-03-05 14:07:09");
        QCOMPARE(v.time_label->text(), QStringLiteral("2026-03-05 14:07:09"));
        if (shown) {
            QVERIFY(v.preview_label->text().isEmpty());
            QVERIFY2(fits(shown_size(v), v.preview_label->contentsRect().size()),
                     qPrintable(QStringLiteral("%1x%2").arg(shown_size(v).width()).arg(shown_size(v).height())));
        } else {
            QCOMPARE(v.preview_label->text(), QStringLiteral("Preview unavailable"));
            QVERIFY(!shown_size(v).isValid());
        }
        if (!shot.isEmpty())
            QVERIFY(!tarnwick::test::save_screenshot(&v, shot).isEmpty());
        // The next good picture shows normally.
        v.set_frame(encoded(screen_picture(320, 200, Qt::darkCyan), "JPEG"), "");
        QVERIFY(v.preview_label->text().isEmpty());
        QCOMPARE(v.time_label->text(), QStringLiteral("-"));
    }

    void resizeRescalesFromTheFullFrame()
    {
        ScreenViewerWindow v("PC");
        QVERIFY(tarnwick::test::show_at(&v, 900, 600));
        v.set_frame(encoded(screen_picture(1600, 900, QColor("#F97316")), "JPEG"), "t1");
        const QSize before = shown_size(v);
        v.resize(640, 420);
        tarnwick::test::settle();
        const QSize small = shown_size(v);
        QVERIFY(small.width() < before.width());
        QVERIFY(fits(small, v.preview_label->contentsRect().size()));
        v.resize(1200, 800);
        tarnwick::test::settle();
        // Grown back from the full frame, not from the small picture: full width again.
        QVERIFY(fits(shown_size(v), v.preview_label->contentsRect().size()));
        QVERIFY(shown_size(v).width() > before.width());
        QCOMPARE(v.time_label->text(), QStringLiteral("t1"));
    }

    void screenshotReplacesFrameAndStaysAfterResize()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("LAB1-PC07_20260305_140709.png");
        QVERIFY(screen_picture(800, 800, QColor("#A855F7")).save(path, "PNG"));
        ScreenViewerWindow v("LAB1-PC07");
        QVERIFY(tarnwick::test::show_at(&v, 900, 600));
        v.set_frame(encoded(screen_picture(1600, 900, Qt::red), "JPEG"), "frame time");
        v.set_preview(path, "2026-03-05 14:07:09");
        QCOMPARE(v.time_label->text(), QStringLiteral("2026-03-05 14:07:09"));
        const QSize area = v.preview_label->contentsRect().size();
        QCOMPARE(shown_size(v), QSize(area.height(), area.height())); // square screenshot, not the wide frame
        QVERIFY(!tarnwick::test::save_screenshot(&v, "screen_viewer_screenshot").isEmpty());
        v.resize(1000, 700);
        tarnwick::test::settle();
        const QSize grown = v.preview_label->contentsRect().size();
        QCOMPARE(shown_size(v), QSize(grown.height(), grown.height()));
        // A missing file shows the failure with its time.
        v.set_preview(dir.filePath("gone.png"), "");
        QCOMPARE(v.preview_label->text(), QStringLiteral("Preview unavailable"));
        QCOMPARE(v.time_label->text(), QStringLiteral("-"));
    }

    void signalsCarryThePcName()
    {
        QWidget owner;
        QPointer<ScreenViewerWindow> v = new ScreenViewerWindow("LAB1-PC07", &owner);
        QSignalSpy snapshots(v.data(), &ScreenViewerWindow::snapshot_requested);
        QSignalSpy stops(v.data(), &ScreenViewerWindow::stream_stopped);
        QVERIFY(tarnwick::test::show_at(v, 900, 600));
        QTest::mouseClick(v->snapshot_btn, Qt::LeftButton);
        QCOMPARE(snapshots.count(), 1);
        QCOMPARE(snapshots.at(0).at(0).toString(), QStringLiteral("LAB1-PC07"));
        QVERIFY(stops.isEmpty());
        v->close();
        QCOMPARE(stops.count(), 1);
        QCOMPARE(stops.at(0).at(0).toString(), QStringLiteral("LAB1-PC07"));
        QTRY_VERIFY_WITH_TIMEOUT(v.isNull(), 5000);
    }

    void boundedDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<int>("limit_mb");
        QTest::addColumn<QSize>("size");
        const QByteArray big = encoded(screen_picture(2000, 2000, Qt::blue), "PNG"); // 16 MB decoded
        QTest::newRow("under-limit-scaled-down") << big << QSize(500, 300) << 32 << QSize(300, 300);
        QTest::newRow("over-limit-refused") << big << QSize(500, 300) << 8 << QSize();
        QTest::newRow("no-area-full-size") << big << QSize() << 32 << QSize(2000, 2000);
        QTest::newRow("wide-jpeg-decoded-scaled")
            << encoded(screen_picture(3840, 2160, Qt::white), "JPEG") << QSize(960, 960) << 128 << QSize(960, 540);
        QTest::newRow("giant-header") << png_announcing(30000, 30000) << QSize(900, 600) << 128 << QSize();
        QTest::newRow("zero-width-header") << png_announcing(0, 100) << QSize(900, 600) << 128 << QSize();
    }
    void boundedDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, area);
        QFETCH(int, limit_mb);
        QFETCH(QSize, size);
        const int global_before = QImageReader::allocationLimit();
        const QImage image = read_bounded_image(bytes, area, limit_mb);
        QCOMPARE(image.isNull() ? QSize() : image.size(), size);
        QCOMPARE(QImageReader::allocationLimit(), global_before);
    }
};

TARNWICK_WIDGET_TEST_MAIN(ScreenViewerWindowTest)
#include "tst_screen_viewer_window.moc"
