#pragma once

// The captured screen as a QImage (never a QPixmap, so any thread may hold it) and its PNG and
// JPEG encodings. Every function raises std::runtime_error with the reason on failure.

#include <QByteArray>
#include <QImage>

namespace tarnwick::platform {

QImage capture_primary_screen();

// An image narrower than `max_width` comes back unchanged; a wider one is scaled to `max_width`
// and the height times the same ratio, cut to a whole number.
QImage scale_to_width(const QImage& image, int max_width);

QByteArray encode_png(const QImage& image);
// `quality` 0..100, with the encoder's optimisation on.
QByteArray encode_jpeg(const QImage& image, int quality);

} // namespace tarnwick::platform
