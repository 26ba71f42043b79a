// The lock over a desk with two screens (the offscreen platform configured with two).

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTest>

#include "agent/ui/block_screen.h"

using tarnwick::Json;
using namespace tarnwick::agent;

class BlockScreenCoversTest : public QObject {
    Q_OBJECT

private slots:
    void everyOtherScreenIsCovered()
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QScreen* second = screens.at(0) == QGuiApplication::primaryScreen() ? screens.at(1) : screens.at(0);
        UiAssetBundle assets;
        assets.qss = "QWidget#blockscreenCover { background-color: #0B1F33; }";
        UBLOCKSCREEN screen(assets);
        QVERIFY(screen.covers().empty());

        screen.show_lock_screen(Json{{"lock_source", "manual"}, {"countdown", 0}});
        QCOMPARE(screen.geometry(), QGuiApplication::primaryScreen()->geometry());
        QCOMPARE(screen.covers().size(), std::size_t(1));
        LockCover* cover = screen.covers().front();
        QVERIFY(cover->isVisible());
        QCOMPARE(cover->geometry(), second->geometry());
        QVERIFY(cover->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(cover->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(cover->styleSheet(), assets.qss);
        // The cover cannot be closed either.
        QVERIFY(!cover->close());
        QVERIFY(cover->isVisible());

        // A new lock keeps one cover per other screen.
        screen.show_lock_screen(Json{{"lock_source", "usb"}, {"countdown", 0}});
        QCOMPARE(screen.covers().size(), std::size_t(1));

        // Any end of the lock takes the covers away.
        screen.hide();
        QVERIFY(screen.covers().empty());
        screen.show_lock_screen(Json{{"lock_source", "manual"}, {"countdown", 1}});
        QCOMPARE(screen.covers().size(), std::size_t(1));
        screen.start_countdown();
        screen.update_countdown();
        QVERIFY(!screen.isVisible());
        QVERIFY(screen.covers().empty());
    }
};

QTEST_MAIN(BlockScreenCoversTest)
#include "tst_block_screen_covers.moc"
