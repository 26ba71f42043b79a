#pragma once

// What a test reads off a whole X display: a saved picture, and whether a window is drawn yet.

#include <QDir>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QString>
#include <QTest>

#include "tests/e2e/x11_desktop.h"

namespace tarnwick::test {

// Saves the whole screen as "<name>.png" in the screenshot folder.
inline void save_screen(Desktop& desktop, const QString& name)
{
    QString dir = qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::currentPath() + "/screenshots";
    QDir().mkpath(dir);
    const QImage image = desktop.grab_screen();
    QVERIFY2(!image.isNull(), "the screen could not be read");
    QVERIFY(image.save(dir + "/" + name + ".png", "PNG"));
}

// True once the area shows a drawn window: more than a few colours (the bare screen is black).
inline bool painted(Desktop& desktop, const QRect& area)
{
    const QImage image = desktop.grab_screen().copy(area);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (colours.size() < 8)
                colours.insert(image.pixel(x, y));
    return colours.size() >= 8;
}

} // namespace tarnwick::test
