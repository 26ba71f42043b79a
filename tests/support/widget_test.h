#pragma once

// Widget tests: an offscreen application with a fixed style, so tests need no display and
// screenshots look the same on every machine, plus helpers to show, settle and photograph widgets.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <functional>

namespace tarnwick::test {

// Chooses the offscreen platform unless the caller picked one (ctest sets it already).
inline void use_offscreen_platform()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline void prepare_widget_application(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(9);
    app.setFont(font);
}

// Runs everything already posted (zero-delay timers, queued calls, layout requests).
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Shows a top-level widget at the given size and waits until it is exposed and laid out.
inline bool show_at(QWidget* widget, int width, int height)
{
    widget->resize(width, height);
    widget->show();
    const bool exposed = QTest::qWaitForWindowExposed(widget);
    settle();
    return exposed;
}

// A double click as a user makes it: press, release, double click, release. Item views only
// accept the double click on the item that was pressed.
inline void double_click_at(QWidget* widget, QPoint position)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, position);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, position);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
}

// Menus run their own event loop; this answers the next one that opens. `answer` gets the menu
// (its entries can be read and triggered); the menu is closed afterwards.
inline void answer_next_popup(QObject* context, std::function<void(QMenu*)> answer)
{
    QTimer::singleShot(0, context, [answer = std::move(answer)] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        answer(menu);
        menu->close();
    });
}

// The folder screenshots go to: $TARNWICK_SCREENSHOT_DIR, else "screenshots" beside the test.
inline QString screenshot_dir()
{
    QString dir = qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// Renders the widget into "<name>.png" in the screenshot folder; returns the path, "" on failure.
inline QString save_screenshot(QWidget* widget, const QString& name)
{
    settle();
    const QString path = screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

} // namespace tarnwick::test

// Like QTEST_MAIN, on the offscreen platform with the fixed style and font.
#define TARNWICK_WIDGET_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        tarnwick::test::use_offscreen_platform();                                                                      \
        QApplication app(argc, argv);                                                                                  \
        tarnwick::test::prepare_widget_application(app);                                                               \
        QTEST_DISABLE_KEYPAD_NAVIGATION                                                                                \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
