#include "agent/ui/window_utils.h"

#include <QGuiApplication>
#include <QString>
#include <QWindow>

#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "platform/taskbar.h"

namespace tarnwick::agent {

void remove_from_taskbar(QWindow* window)
{
    try {
        if (!window)
            throw std::runtime_error("the widget has no native window");
        const QString system = QGuiApplication::platformName();
        // Only these window systems hand out handles the platform layer understands.
        if (system != QLatin1String("windows") && system != QLatin1String("xcb"))
            throw std::runtime_error("the window system " + system.toStdString() + " has no taskbar control");
        platform::keep_window_off_taskbar(static_cast<std::uintptr_t>(window->winId()));
    } catch (const std::exception& e) {
        std::cout << "remove_from_taskbar error: " << e.what() << std::endl;
    }
}

QPixmap binary_to_pixmap(const QByteArray& data)
{
    QPixmap pixmap;
    if (!data.isEmpty())
        pixmap.loadFromData(data);
    return pixmap;
}

MovieBlob binary_to_movie(const QByteArray& data)
{
    MovieBlob blob;
    if (data.isEmpty())
        return blob;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    if (!buffer->open(QIODevice::ReadOnly))
        return blob;
    auto movie = std::make_unique<QMovie>(buffer.get());
    if (!movie->isValid()) {
        movie.reset();
        buffer->close();
        return blob;
    }
    blob.buffer = std::move(buffer);
    blob.movie = std::move(movie);
    return blob;
}

} // namespace tarnwick::agent
