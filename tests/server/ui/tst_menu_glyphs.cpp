// The device map's menu entries carry emoji: a font of the machine (the colour emoji font that
// scripts/setup.sh installs) must have each glyph, or the entry shows an empty box.

#include <QtTest>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include "server/app/device_records.h"

using namespace tarnwick::monitor;

class TestMenuGlyphs : public QObject {
    Q_OBJECT
private slots:
    void everyGlyphOfTheDeviceMenuHasAFont()
    {
        const QStringList families = QFontDatabase::families();
        for (const DeviceMenuEntry& entry : device_context_menu(QStringLiteral("LAB-PC-01"), true)) {
            for (const char32_t ch : entry.text.toUcs4()) {
                if (ch < 0x80)
                    continue;
                const bool drawn = std::any_of(families.begin(), families.end(), [ch](const QString& family) {
                    return QFontMetrics(QFont(family)).inFontUcs4(ch);
                });
                const QString code = QString::number(quint32(ch), 16).toUpper();
                QVERIFY2(drawn, qPrintable("no font has U+" + code + " of \"" + entry.text + "\""));
            }
        }
    }
};

QTEST_MAIN(TestMenuGlyphs)
#include "tst_menu_glyphs.moc"
