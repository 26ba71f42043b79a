// Draws the agent's raster images: the padlock (PNG), the loading animation (GIF) and the eyes
// (WebP). Run at build time: make_artwork <output folder>.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QVector>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

QImage padlock()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#93C5FD"), 22, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(70, 28, 116, 130), 0, 180 * 16);
    p.drawLine(QPointF(70, 93), QPointF(70, 120));
    p.drawLine(QPointF(186, 93), QPointF(186, 120));
    p.setPen(QPen(QColor("#0B1F33"), 6));
    p.setBrush(QColor("#1565A8"));
    p.drawRoundedRect(QRectF(40, 112, 176, 128), 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#F8FAFC"));
    p.drawEllipse(QPointF(128, 162), 16, 16);
    p.drawRoundedRect(QRectF(121, 166, 14, 44), 6, 6);
    return image;
}

// The palette of the animation: transparent first, then ramps of the agent's blues.
QVector<QRgb> spinner_palette()
{
    QVector<QRgb> colours{qRgba(0, 0, 0, 0)};
    const QColor from("#DBEAFE"), to("#0F4C81");
    for (int i = 0; i < 15; ++i) {
        const double t = i / 14.0;
        colours.append(qRgb(int(from.red() + (to.red() - from.red()) * t),
                            int(from.green() + (to.green() - from.green()) * t),
                            int(from.blue() + (to.blue() - from.blue()) * t)));
    }
    return colours;
}

// One frame: twelve dots round a circle, the leading one darkest.
QImage spinner_frame(int frame, const QVector<QRgb>& palette)
{
    QImage rgb(64, 64, QImage::Format_ARGB32);
    rgb.fill(Qt::transparent);
    QPainter p(&rgb);
    p.setPen(Qt::NoPen);
    for (int dot = 0; dot < 12; ++dot) {
        const int age = (frame - dot + 12) % 12;
        const int shade = std::max(1, 15 - age);
        p.setBrush(QColor::fromRgb(palette[shade]));
        const double angle = dot * std::numbers::pi / 6.0;
        p.drawEllipse(QPointF(32 + 22 * std::sin(angle), 32 - 22 * std::cos(angle)), 4.5, 4.5);
    }
    p.end();
    // Map every pixel to the nearest palette entry (transparent where the drawing left nothing).
    QImage indexed(64, 64, QImage::Format_Indexed8);
    indexed.setColorTable(palette);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb px = rgb.pixel(x, y);
            int best = 0;
            if (qAlpha(px) >= 128) {
                int best_distance = 1 << 30;
                for (int i = 1; i < palette.size(); ++i) {
                    const int dr = qRed(px) - qRed(palette[i]), dg = qGreen(px) - qGreen(palette[i]),
                              db = qBlue(px) - qBlue(palette[i]);
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < best_distance) {
                        best_distance = d;
                        best = i;
                    }
                }
            }
            indexed.setPixel(x, y, uint(best));
        }
    }
    return indexed;
}

// Qt reads GIF but does not write it, so the animation is written here. The image data uses
// LZW codes of a fixed width: a clear code every few literals keeps the table from growing.
class GifWriter {
public:
    void header(int width, int height, const QVector<QRgb>& palette)
    {
        bytes("GIF89a");
        word(width);
        word(height);
        byte(0xF3); // global colour table of 16 entries
        byte(0);
        byte(0);
        for (QRgb c : palette) {
            byte(qRed(c));
            byte(qGreen(c));
            byte(qBlue(c));
        }
        // Loop for ever.
        byte(0x21);
        byte(0xFF);
        byte(11);
        bytes("NETSCAPE2.0");
        byte(3);
        byte(1);
        word(0);
        byte(0);
    }

    void frame(const QImage& indexed, int delay_hundredths)
    {
        byte(0x21);
        byte(0xF9);
        byte(4);
        byte(0x09); // restore to background, transparent colour given
        word(delay_hundredths);
        byte(0); // transparent index
        byte(0);
        byte(0x2C);
        word(0);
        word(0);
        word(indexed.width());
        word(indexed.height());
        byte(0);
        const int min_code_size = 4;
        byte(min_code_size);
        const unsigned clear = 1u << min_code_size, end = clear + 1, width = min_code_size + 1;
        std::vector<unsigned char> packed;
        unsigned long long bits = 0;
        int count = 0;
        auto put = [&](unsigned code) {
            bits |= static_cast<unsigned long long>(code) << count;
            count += int(width);
            while (count >= 8) {
                packed.push_back(static_cast<unsigned char>(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        put(clear);
        int since_clear = 0;
        for (int y = 0; y < indexed.height(); ++y) {
            for (int x = 0; x < indexed.width(); ++x) {
                if (since_clear == 12) {
                    put(clear);
                    since_clear = 0;
                }
                put(indexed.pixelIndex(x, y));
                ++since_clear;
            }
        }
        put(end);
        if (count > 0)
            packed.push_back(static_cast<unsigned char>(bits & 0xFF));
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
            byte(int(n));
            out_.insert(out_.end(), packed.begin() + long(at), packed.begin() + long(at + n));
        }
        byte(0);
    }

    bool save(const QString& path)
    {
        byte(0x3B);
        std::ofstream file(path.toStdString(), std::ios::binary);
        file.write(reinterpret_cast<const char*>(out_.data()), std::streamsize(out_.size()));
        return bool(file);
    }

private:
    void byte(int b) { out_.push_back(static_cast<unsigned char>(b)); }
    void word(int w)
    {
        byte(w & 0xFF);
        byte((w >> 8) & 0xFF);
    }
    void bytes(const char* text)
    {
        for (; *text; ++text)
            byte(*text);
    }
    std::vector<unsigned char> out_;
};

QImage eyes()
{
    QImage image(128, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (double cx : {34.0, 94.0}) {
        QPainterPath lid;
        lid.moveTo(cx - 28, 32);
        lid.quadTo(cx, 4, cx + 28, 32);
        lid.quadTo(cx, 60, cx - 28, 32);
        p.setPen(QPen(QColor("#0F4C81"), 3));
        p.setBrush(QColor("#F8FAFC"));
        p.drawPath(lid);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#1565A8"));
        p.drawEllipse(QPointF(cx, 32), 12, 12);
        p.setBrush(QColor("#0B1F33"));
        p.drawEllipse(QPointF(cx, 32), 5, 5);
        p.setBrush(QColor("#FFFFFF"));
        p.drawEllipse(QPointF(cx + 4, 28), 2.5, 2.5);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_artwork <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    if (!padlock().save(out.filePath(QStringLiteral("lock.png")), "PNG")) {
        std::fprintf(stderr, "cannot write lock.png\n");
        return 1;
    }
    const QVector<QRgb> palette = spinner_palette();
    GifWriter gif;
    gif.header(64, 64, palette);
    for (int frame = 0; frame < 12; ++frame)
        gif.frame(spinner_frame(frame, palette), 8);
    if (!gif.save(out.filePath(QStringLiteral("giphy.gif")))) {
        std::fprintf(stderr, "cannot write giphy.gif\n");
        return 1;
    }
    // The eyes are optional for the agent; without Qt's WebP plugin they are left out.
    if (QImageWriter::supportedImageFormats().contains("webp")) {
        if (!eyes().save(out.filePath(QStringLiteral("eyes_blue.webp")), "WEBP")) {
            std::fprintf(stderr, "cannot write eyes_blue.webp\n");
            return 1;
        }
    } else {
        std::fprintf(stderr, "make_artwork: no WebP writer (install qt6-image-formats-plugins); "
                             "eyes_blue.webp left out\n");
    }
    return 0;
}
