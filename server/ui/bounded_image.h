#pragma once

// Pictures that PCs send (screenshots, stream frames) decoded under a memory bound: a hostile
// header announcing a giant image is refused before any pixel buffer is allocated, and a large
// image is decoded straight to the size it is shown at.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

namespace tarnwick::monitor {

// Largest decoded image, in megabytes of 32-bit pixels (an 8K screen fits).
inline constexpr int image_allocation_limit_mb = 128;

// Decodes the image and scales it to fit `area` keeping its aspect ratio, with smooth scaling.
// A null image when the bytes are no readable image or exceed the limit. An empty area gives
// the image at full size (still under the limit).
QImage read_bounded_image(QIODevice* device, QSize area, int limit_mb = image_allocation_limit_mb);
QImage read_bounded_image(const QByteArray& bytes, QSize area, int limit_mb = image_allocation_limit_mb);
QImage read_bounded_image_file(const QString& path, QSize area, int limit_mb = image_allocation_limit_mb);

} // namespace tarnwick::monitor
