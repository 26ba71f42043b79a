#include <QLabel>
#include <QTest>

#include "server/ui/style_refresh.h"
#include "tests/support/widget_test.h"

using namespace tarnwick::monitor;

class StyleRefreshTest : public QObject {
    Q_OBJECT

private slots:
    // The colour comes from a property selector, so it only changes when the style re-reads it.
    void propertyChangeRestylesTheWidget()
    {
        QLabel label(QStringLiteral("ONLINE"));
        label.setStyleSheet(QStringLiteral("QLabel[state=\"online\"] { color: #00ff00; }"
                                           "QLabel[state=\"offline\"] { color: #ff0000; }"));
        set_style_property(&label, "state", QStringLiteral("offline"));
        QVERIFY(tarnwick::test::show_at(&label, 120, 30));
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0xff, 0, 0));

        set_style_property(&label, "state", QStringLiteral("online"));
        QCOMPARE(label.property("state").toString(), QStringLiteral("online"));
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0, 0xff, 0));

        label.setProperty("state", QStringLiteral("offline"));
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0, 0xff, 0));
        repolish(&label);
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0xff, 0, 0));
    }

    void nullWidgetIsIgnored()
    {
        repolish(nullptr);
        set_style_property(nullptr, "state", QStringLiteral("x"));
    }

    void screenshotIsWritten()
    {
        QLabel label(QStringLiteral("fixture"));
        QVERIFY(tarnwick::test::show_at(&label, 100, 40));
        const QString path = tarnwick::test::save_screenshot(&label, QStringLiteral("fixture_label"));
        QVERIFY(!path.isEmpty());
        QImage image(path);
        QCOMPARE(image.size(), label.size() * label.devicePixelRatio());
    }
};

TARNWICK_WIDGET_TEST_MAIN(StyleRefreshTest)
#include "tst_style_refresh.moc"
