#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QWindow>

#include <iostream>
#include <sstream>

#include "agent/ui/window_utils.h"

using namespace tarnwick::agent;

namespace {

// A 1x1 GIF.
const QByteArray TINY_GIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                          43);

// Captures what is printed on the standard output while it lives.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

} // namespace

class WindowUtilsTest : public QObject {
    Q_OBJECT

private slots:
    void taskbarFailuresArePrinted()
    {
        CoutCapture capture;
        remove_from_taskbar(nullptr);
        QWindow window;
        window.create();
        remove_from_taskbar(&window);
        const QString text = QString::fromStdString(capture.text());
        QCOMPARE(text.count("remove_from_taskbar error: "), 2);
        QVERIFY(text.contains("has no native window"));
    }

    void imageBlobs()
    {
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&out, "PNG"));
        const QPixmap pixmap = binary_to_pixmap(png);
        QCOMPARE(pixmap.size(), QSize(3, 2));
        QVERIFY(binary_to_pixmap("not an image").isNull());
        QVERIFY(binary_to_pixmap({}).isNull());
    }

    void movieBlobs_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("valid");
        QTest::newRow("gif") << TINY_GIF << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not-a-movie") << QByteArray("plain text, no frames") << false;
    }

    void movieBlobs()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, valid);
        MovieBlob blob = binary_to_movie(data);
        QCOMPARE(bool(blob.movie), valid);
        QCOMPARE(bool(blob.buffer), valid);
        if (valid) {
            QCOMPARE(blob.movie->device(), blob.buffer.get());
            QVERIFY(blob.movie->jumpToFrame(0));
            QCOMPARE(blob.movie->currentImage().size(), QSize(1, 1));
        }
    }

    // The artwork built beside the program loads with the readers the agent uses.
    void builtArtworkLoads()
    {
        const QDir program(qEnvironmentVariable("TARNWICK_AGENT_PROGRAM_DIR"));
        auto bytes = [&](const char* name) {
            QFile file(program.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QVERIFY(!bytes("styles/default.qss").isEmpty());
        QVERIFY(bytes("styles/default.qss").contains("#blockscreen"));
        const QPixmap icon = binary_to_pixmap(bytes("assets/icons/tarnwick-agent.svg"));
        QVERIFY2(!icon.isNull(), "the SVG image plugin is missing");
        QCOMPARE(icon.size(), QSize(64, 64));
        QCOMPARE(binary_to_pixmap(bytes("assets/lock.png")).size(), QSize(256, 256));
        MovieBlob loading = binary_to_movie(bytes("assets/giphy.gif"));
        QVERIFY(loading.movie);
        QCOMPARE(loading.movie->frameCount(), 12);
        for (int frame = 0; frame < 12; ++frame) {
            QVERIFY(loading.movie->jumpToFrame(frame));
            QCOMPARE(loading.movie->currentImage().size(), QSize(64, 64));
        }
        // The frames differ: the dots go round.
        QBuffer gif;
        gif.setData(bytes("assets/giphy.gif"));
        QImageReader reader(&gif, "gif");
        const QImage first = reader.read();
        reader.read();
        reader.read();
        const QImage fourth = reader.read();
        QVERIFY(!first.isNull() && !fourth.isNull());
        QVERIFY(first != fourth);
        if (!QImageReader::supportedImageFormats().contains("webp"))
            QSKIP("no WebP reader here");
        QCOMPARE(binary_to_pixmap(bytes("assets/eyes_blue.webp")).size(), QSize(128, 64));
    }
};

QTEST_MAIN(WindowUtilsTest)
#include "tst_window_utils.moc"
