#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "tests/support/scoped_env.h"
#include "platform/foreground_window.h"
#include "tests/support/x11_test.h"

using tarnwick::platform::ForegroundWindow;
using tarnwick::platform::read_foreground_window;

namespace {

using EnvGuard = tarnwick::test::ScopedEnv;

using tarnwick::test::atom;
using tarnwick::test::sync;

} // namespace

class TestForegroundWindow : public QObject {
    Q_OBJECT

private slots:
    void withoutADisplayEverythingIsEmpty()
    {
        EnvGuard display("DISPLAY", std::nullopt);
        const ForegroundWindow w = read_foreground_window();
        QVERIFY(w.process_name.empty());
        QVERIFY(w.title.empty());
        QVERIFY(w.executable_path.empty());
        QVERIFY(w.icon_argb.empty());
    }

    void unreachableDisplayIsEmpty()
    {
        EnvGuard display("DISPLAY", std::string(":59999"));
        const ForegroundWindow w = read_foreground_window();
        QVERIFY(w.title.empty());
        QVERIFY(w.process_name.empty());
    }

    // A real X server: the test's own window made active is read back with its title, icon and
    // this very process behind it.
    void readsTheActiveWindowOfARealServer()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString display_file = dir.filePath("display");
        QProcess server;
        server.start(
            "/bin/sh",
            {"-c",
             QString("exec '%1' -displayfd 3 -nolisten tcp -screen 0 320x240x24 3>'%2'").arg(xvfb, display_file)});
        QVERIFY(server.waitForStarted());
        auto display_number = [&] {
            QFile f(display_file);
            return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!display_number().isEmpty(), 20000);
        const std::string name = ":" + display_number().toStdString();
        EnvGuard display("DISPLAY", name);

        xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
        QVERIFY(!xcb_connection_has_error(c));
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

        // No active window yet: nothing to read.
        QVERIFY(read_foreground_window().title.empty());

        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string title = "Exam \xE2\x80\x93 Caf\xC3\xA9";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                            static_cast<uint32_t>(title.size()), title.data());
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        // Two icons: 16 and 48 pixels; the 48 one is nearer to 32 from above.
        std::vector<uint32_t> icons = {16, 16};
        icons.insert(icons.end(), 16 * 16, 0xFF0000FFu);
        icons.push_back(48);
        icons.push_back(48);
        icons.insert(icons.end(), 48 * 48, 0xFF00FF00u);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                            static_cast<uint32_t>(icons.size()), icons.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &window);
        sync(c);

        const ForegroundWindow w = read_foreground_window();
        QCOMPARE(QString::fromStdString(w.title), QString::fromStdString(title));
        const QString exe = QFile::symLinkTarget("/proc/self/exe");
        QCOMPARE(QString::fromStdString(w.executable_path), exe);
        QCOMPARE(QString::fromStdString(w.process_name), QFileInfo(exe).fileName());
        QCOMPARE(w.icon_width, 48);
        QCOMPARE(w.icon_height, 48);
        QCOMPARE(w.icon_argb.size(), std::size_t(48 * 48));
        QCOMPARE(w.icon_argb.front(), 0xFF00FF00u);

        // A window without a title or icon: only the process is known.
        const xcb_window_t bare = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, bare, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &bare);
        sync(c);
        const ForegroundWindow b = read_foreground_window();
        QVERIFY(b.title.empty());
        QVERIFY(b.icon_argb.empty());
        QCOMPARE(QString::fromStdString(b.executable_path), exe);

        xcb_disconnect(c);
        server.kill();
        server.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestForegroundWindow)
#include "tst_foreground_window.moc"
