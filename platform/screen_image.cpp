#include "platform/screen_image.h"

#include <QBuffer>
#include <QImageWriter>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/screen_capture.h"

namespace tarnwick::platform {
namespace {

QByteArray encode(const QImage& image, const char* format, int quality)
{
    if (image.isNull())
        throw std::runtime_error("No image to encode");
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    if (!writer.write(image))
        throw std::runtime_error(std::string("Image encoding as ") + format +
                                 " failed: " + writer.errorString().toStdString());
    return out;
}

} // namespace

QImage capture_primary_screen()
{
    ScreenPixels pixels = capture_primary_screen_pixels();
    QImage image(pixels.width, pixels.height, QImage::Format_RGB32);
    if (image.isNull())
        throw std::runtime_error("Not enough memory for the screen image");
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.argb.data() + static_cast<std::size_t>(y) * pixels.width,
                    static_cast<std::size_t>(pixels.width) * sizeof(std::uint32_t));
    return image;
}

QImage scale_to_width(const QImage& image, int max_width)
{
    if (max_width <= 0 || image.width() <= max_width)
        return image;
    const long long height = static_cast<long long>(image.height()) * max_width / image.width();
    return image.scaled(max_width, static_cast<int>(height < 1 ? 1 : height), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

QByteArray encode_png(const QImage& image)
{
    return encode(image, "png", -1);
}

QByteArray encode_jpeg(const QImage& image, int quality)
{
    return encode(image, "jpeg", quality);
}

} // namespace tarnwick::platform
