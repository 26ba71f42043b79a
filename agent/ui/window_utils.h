#pragma once

// Helpers for the agent's windows: keeping a window off the taskbar and turning stored image
// blobs into pixmaps and animations. GUI thread only.

#include <QBuffer>
#include <QByteArray>
#include <QMovie>
#include <QPixmap>

#include <memory>

class QWindow;

namespace tarnwick::agent {

// Keeps a top-level window that already has its native window off the taskbar. Failures are
// printed, never raised.
void remove_from_taskbar(QWindow* window);

// A null pixmap when the bytes are no image.
QPixmap binary_to_pixmap(const QByteArray& data);

// An animation and the buffer it reads its frames from; both null for empty or invalid data.
// The buffer is declared first so the movie goes before the device it reads.
struct MovieBlob {
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QMovie> movie;
};
MovieBlob binary_to_movie(const QByteArray& data);

} // namespace tarnwick::agent
