// The splash window: its texts and colours, the loading animation or its text, its size and
// place on the screen, and the password-protected quit signal.

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include "agent/core/agent_utils.h"
#include "agent/ui/splash_window.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::agent;

namespace {

UiAssetBundle bundle_with_loading(bool animated)
{
    UiAssetBundle assets;
    if (animated) {
        QFile gif(QStringLiteral(TARNWICK_AGENT_ASSETS "/giphy.gif"));
        if (gif.open(QIODevice::ReadOnly))
            assets.loading = UiAsset{std::string("image/gif"), gif.readAll().toStdString()};
    } else {
        assets.loading = UiAsset{std::string("text/plain"), std::string("not an animation")};
    }
    return assets;
}

} // namespace

class TestSplashWindow : public QObject {
    Q_OBJECT

private slots:
    void shows_itself_centred_with_its_texts_data()
    {
        QTest::addColumn<bool>("animated");
        QTest::newRow("animation") << true;
        QTest::newRow("no-animation") << false;
    }
    void shows_itself_centred_with_its_texts()
    {
        QFETCH(bool, animated);
        MainWindow window(bundle_with_loading(animated), qApp, Json::object());
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);

        QCOMPARE(window.caption_label()->text(), QStringLiteral("TARNWICK"));
        QCOMPARE(window.caption_label()->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(window.caption_label()->font().pixelSize(), 50);
        QCOMPARE(window.loading_label()->text(), QStringLiteral("Loading..."));
        QCOMPARE(window.loading_label()->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(window.loading_label()->font().pixelSize(), 16);
        QCOMPARE(window.animation_label()->height(), 100);
        if (animated) {
            QVERIFY(window.animation());
            QCOMPARE(window.animation()->state(), QMovie::Running);
            QCOMPARE(window.animation_label()->movie(), window.animation());
            QCOMPARE(window.animation()->scaledSize().height(), 100);
        } else {
            QVERIFY(!window.animation());
            QCOMPARE(window.animation_label()->text(), QStringLiteral("Loading..."));
        }

        const QRect available = window.screen()->availableGeometry();
        const QSize share(available.width() * 20 / 100, available.height() * 30 / 100);
        QCOMPARE(window.size(), share.expandedTo(window.minimumSizeHint()));
        QVERIFY(qAbs(window.geometry().center().x() - available.center().x()) <= 1);
        QVERIFY(qAbs(window.geometry().center().y() - available.center().y()) <= 1);

        // Shown again later, it stays where the user left it.
        window.hide();
        window.move(available.topLeft());
        window.show();
        QCOMPARE(window.pos(), available.topLeft());
        QVERIFY(!test::save_screenshot(&window, animated ? "splash_window" : "splash_window_no_animation").isEmpty());
    }

    void quit_asks_for_the_admin_password_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("quits");
        QTest::newRow("wrong") << true << "guess" << false;
        QTest::newRow("empty") << true << "" << false;
        QTest::newRow("cancelled") << false << "s3cret" << false;
        QTest::newRow("right") << true << "s3cret" << true;
    }
    // A match emits quit_app("quit") and nothing else; the application keeps running.
    void quit_asks_for_the_admin_password()
    {
        QFETCH(bool, answer);
        QFETCH(QString, entry);
        QFETCH(bool, quits);
        int asked = 0;
        const auto prompt = [&]() -> std::optional<QString> {
            ++asked;
            if (!answer)
                return std::nullopt;
            return entry;
        };
        MainWindow window(UiAssetBundle{}, qApp, Json{{"admin_password", hash_password("s3cret")}}, nullptr, prompt);
        QSignalSpy quit(&window, &MainWindow::quit_app);
        QCOMPARE(window.request_quit(), quits);
        QCOMPARE(asked, 1);
        QCOMPARE(quit.count(), quits ? 1 : 0);
        if (quits)
            QCOMPARE(quit.at(0).at(0).toString(), QStringLiteral("quit"));
        // No tray on the offscreen test display.
        QVERIFY(!window.tray_icon());
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestSplashWindow)
#include "tst_splash_window.moc"
