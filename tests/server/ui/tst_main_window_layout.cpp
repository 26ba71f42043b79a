// The console's window on the screens labs have. Each screen is a child run of this program on an
// offscreen screen of that size (the offscreen platform takes one screen per process), and one more
// on the test display, where no window manager maximises anything.
//
// In every child the window shows all three banners, the incidents list and the quick-actions bar,
// and on every page, in both themes: its frame stays on the screen, its content would fit a
// 1280x720 window, no page scrolls sideways, every visible button is as wide as its text needs, and
// the page's last buttons can be scrolled to and clicked.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <memory>

#include "server/app/device_records.h"
#include "server/app/monitor_preferences.h"
#include "server/config/monitor_store.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/session_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "server/ui/tabs/status_content_tab.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

namespace {

// Set in a child run: the screen it stands for ("1366x768", or "display" for the test display).
const char* const CHILD_SCREEN = "TARNWICK_LAYOUT_CHILD_SCREEN";
constexpr int WAIT_MS = 5000;

QString child_screen()
{
    return qEnvironmentVariable(CHILD_SCREEN);
}

const char* const PAGE_NAMES[] = {"home",          "labs",    "control", "session",    "config",
                                  "applied_rules", "collect", "status",  "connection", "settings"};

// The buttons at the end of each page, which a short screen must still reach.
QList<QAbstractButton*> last_buttons(MainWindow& w, int page)
{
    switch (page) {
    case MainWindow::HOME:
        return {w.tab_home->ack_incidents_btn};
    case MainWindow::LABS:
        return {w.tab_map->reboot_btn, w.tab_map->shutdown_btn};
    case MainWindow::CONTROL:
        return {w.tab_ctrl->ack_incident_btn};
    case MainWindow::SESSION:
        return {w.tab_session->btn_push_policy, w.tab_session->btn_end_session};
    case MainWindow::CONFIG:
        return {w.tab_conf->btn_install_updates, w.tab_conf->btn_save, w.tab_conf->btn_broadcast};
    case MainWindow::APPLIED_RULES:
        return {w.tab_applied_rules->refresh_btn};
    case MainWindow::COLLECT:
        return {w.tab_collect->collect_all_btn};
    case MainWindow::STATUS:
        return {w.tab_status_content->send_all_btn};
    case MainWindow::CONNECTION:
        return {w.tab_conn->btn_connect};
    case MainWindow::SETTINGS:
        return {w.tab_settings->save_general_btn};
    default:
        return {};
    }
}

// Buttons on show whose text does not fit them; a tab bar's scroll arrows are not buttons with text.
QStringList narrow_buttons(QWidget* root)
{
    QStringList narrow;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || (qobject_cast<QToolButton*>(b) && qobject_cast<QTabBar*>(b->parentWidget())))
            continue;
        const int needed = b->sizeHint().width();
        if (b->width() < needed)
            narrow << QStringLiteral("%1 \"%2\" is %3 px wide, its text needs %4")
                          .arg(QLatin1String(b->metaObject()->className()), b->text())
                          .arg(b->width())
                          .arg(needed);
    }
    return narrow;
}

QString rect_text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A stored session that the manual clock keeps running, so the sessions page shows its card.
Json running_session(const QStringList& targets)
{
    Json list = Json::array();
    for (const QString& t : targets)
        list.push_back(t.toStdString());
    return Json{{"session",
                 {{"session_id", "layout-check"},
                  {"session_name", "Networks practical"},
                  {"started_at", "2023-11-14T22:00:00Z"},
                  {"ends_at", "2023-11-14T23:30:00Z"},
                  {"duration_seconds", 5400}}},
                {"targets", list}};
}

} // namespace

class TestMainWindowLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (child_screen().isEmpty())
            return;
        fixture_ = std::make_unique<MainWindowFixture>();
        QStringList pcs;
        for (int i = 1; i <= 14; ++i)
            pcs << QStringLiteral("LAB1-PC%1").arg(i, 2, 10, QLatin1Char('0'));
        fixture_->build().settings->save_sessions(running_session(pcs));
        MainWindow& w = fixture_->build();
        // What the window asked for before any window manager had a say.
        opened_maximised_ = w.windowState() & Qt::WindowMaximized;
        opened_normal_ = w.normalGeometry();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        test::settle();

        for (const QString& pc : pcs)
            w.upsert_device(pc.toStdString(), Json{{"pc_name", pc.toStdString()},
                                                   {"lab", "LAB1"},
                                                   {"app_monitor_enabled", true},
                                                   {"focused_app", "code.exe"},
                                                   {"config_status", {{"status", "implemented"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(w.tab_map->device_list->count(), int(pcs.size()), WAIT_MS);
        w.handle_security_event("agent/events/blocked_app", "{}", Json{{"pc_name", "LAB1-PC03"}, {"name", "game.exe"}});
        // A critical incident last: its banner stays until it is dealt with.
        w.handle_security_event("agent/events/usb_inserted", "{}", Json{{"pc_name", "LAB1-PC07"}, {"drive", "E:"}});
        w.incident_alert_timer->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!w.tab_map->incident_group->isHidden(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w.device_map_refresh_timer->isActive(), WAIT_MS);
        w.tab_map->device_list->selectAll();
        test::settle();
        QVERIFY(!w.tab_map->actions_group->isHidden());
        QVERIFY(!w.incident_banner->isHidden());
        QVERIFY(!w.session_banner->isHidden());
    }

    // --- the parent: one child run per screen ---

    void everyPageFitsTheScreensLabsHave_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("1366x768") << "1366x768";
        QTest::newRow("1280x800") << "1280x800";
        QTest::newRow("1024x768") << "1024x768";
        // Wide enough for every quick action in one row, where long texts were cut before.
        QTest::newRow("1920x1080") << "1920x1080";
        QTest::newRow("test-display-without-window-manager") << "display";
    }
    void everyPageFitsTheScreensLabsHave()
    {
        if (!child_screen().isEmpty())
            QSKIP("run by the parent only");
        QFETCH(QString, screen);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD_SCREEN), screen);
        QTemporaryDir config_dir;
        if (screen == QLatin1String("display")) {
            if (qEnvironmentVariableIsEmpty("DISPLAY"))
                QSKIP("no test display");
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            const QStringList size = screen.split(QLatin1Char('x'));
            const QString config = config_dir.filePath(QStringLiteral("screen.json"));
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("{\"screens\": [{\"name\": \"lab\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                      "\"height\": %2, \"logicalDpi\": 96, \"dpr\": 1}]}")
                           .arg(size[0], size[1])
                           .toUtf8());
            file.close();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("windowOpensAtTheAvailableArea"),
                     QStringLiteral("aGeometrySavedOnALargerScreenIsFittedToThisOne"),
                     QStringLiteral("pageFitsTheScreen")});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(240000));
        const QByteArray output = child.readAll();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            // Whole, since a failure message of the test library is cut short.
            std::fwrite(output.constData(), 1, static_cast<std::size_t>(output.size()), stderr);
            QFAIL(qPrintable(QStringLiteral("the %1 run failed; its output is above").arg(screen)));
        }
    }

    // --- the children ---

    void windowOpensAtTheAvailableArea()
    {
        if (child_screen().isEmpty())
            QSKIP("run in a child only");
        MainWindow& w = *fixture_->window;
        const QRect available = w.screen()->availableGeometry();
        QVERIFY(opened_maximised_);
        // Without a window manager the window stays where it was put: on the whole available area.
        QCOMPARE(opened_normal_.size(), available.size());
        QVERIFY2(available.contains(w.frameGeometry()),
                 qPrintable(rect_text(w.frameGeometry()) + QStringLiteral(" on ") + rect_text(available)));
        QCOMPARE(w.frameGeometry().size(), available.size());
    }

    void aGeometrySavedOnALargerScreenIsFittedToThisOne()
    {
        if (child_screen().isEmpty())
            QSKIP("run in a child only");
        MainWindowFixture fixture;
        MainWindow& first = fixture.build();
        first.setWindowState(Qt::WindowNoState);
        first.setMinimumSize(0, 0);
        first.setGeometry(40, 30, 2400, 1500);
        first.settings->setValue(QString::fromLatin1(WINDOW_GEOMETRY_KEY), first.saveGeometry());
        MainWindow& w = fixture.build();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        test::settle();
        const QRect available = w.screen()->availableGeometry();
        QVERIFY2(available.contains(w.frameGeometry()),
                 qPrintable(rect_text(w.frameGeometry()) + QStringLiteral(" on ") + rect_text(available)));
    }

    void pageFitsTheScreen_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("page");
        if (child_screen().isEmpty()) {
            QTest::newRow("parent") << QString() << 0;
            return;
        }
        for (const char* theme : {"light", "dark"})
            for (int page = 0; page < MainWindow::PAGE_COUNT; ++page)
                QTest::newRow(
                    qPrintable(QStringLiteral("%1-%2").arg(QLatin1String(theme), QLatin1String(PAGE_NAMES[page]))))
                    << QString::fromLatin1(theme) << page;
    }
    void pageFitsTheScreen()
    {
        if (child_screen().isEmpty())
            QSKIP("run in a child only");
        QFETCH(QString, theme);
        QFETCH(int, page);
        MainWindow& w = *fixture_->window;
        if (theme != theme_) {
            w.apply_theme(theme);
            theme_ = theme;
        }
        w.show_page(page);
        w.show_operation(QStringLiteral("Pushing config"), QStringLiteral("Target: ALL | 3/14 acknowledged"),
                         QStringLiteral("info"), 0);
        test::settle();
        QVERIFY(!w.session_banner->isHidden());
        QVERIFY(!w.operation_banner->isHidden());
        QVERIFY(!w.incident_banner->isHidden());

        const QRect available = w.screen()->availableGeometry();
        QVERIFY2(available.contains(w.frameGeometry()),
                 qPrintable(rect_text(w.frameGeometry()) + QStringLiteral(" on ") + rect_text(available)));
        // What the window asks for at least, and what its content needs, both fit a 1280x720 screen.
        for (const QSize least : {w.minimumSize(), w.layout()->totalMinimumSize()})
            QVERIFY2(least.width() <= 1280 && least.height() <= 720,
                     qPrintable(QStringLiteral("at least %1x%2").arg(least.width()).arg(least.height())));

        auto* area = qobject_cast<QScrollArea*>(w.tabs->currentWidget());
        QVERIFY2(area, "the page sits in a scroll area");
        QCOMPARE(area->widget(), w.current_page());
        QVERIFY2(area->horizontalScrollBar()->maximum() == 0,
                 qPrintable(QStringLiteral("the page is %1 px wide in a %2 px view")
                                .arg(area->widget()->width())
                                .arg(area->viewport()->width())));
        const QStringList narrow = narrow_buttons(&w);
        QVERIFY2(narrow.isEmpty(), qPrintable(narrow.join(QStringLiteral("; "))));

        const QString folder = child_screen() == QLatin1String("1366x768")
                                   ? QStringLiteral("console_pages/") + theme
                                   : QStringLiteral("console_pages_%1/%2").arg(child_screen(), theme);
        QVERIFY(QDir(test::screenshot_dir()).mkpath(folder));
        area->verticalScrollBar()->setValue(0);
        QVERIFY(!test::save_screenshot(&w, folder + QLatin1Char('/') + QLatin1String(PAGE_NAMES[page])).isEmpty());

        for (QAbstractButton* button : last_buttons(w, page)) {
            area->ensureWidgetVisible(button, 0, 0);
            test::settle();
            const QRect on_view(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
            QVERIFY2(area->viewport()->rect().contains(on_view),
                     qPrintable(button->text() + QStringLiteral(" at ") + rect_text(on_view)));
            const QPoint centre = button->mapTo(&w, button->rect().center());
            QWidget* hit = w.childAt(centre);
            QVERIFY2(hit == button || button->isAncestorOf(hit), qPrintable(button->text()));
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));
            // Only the click is checked here; the pages' own tests cover what it does.
            QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(clicked.count(), 1);
        }
        if (area->verticalScrollBar()->maximum() > 0)
            QVERIFY(!test::save_screenshot(&w, folder + QLatin1Char('/') + QLatin1String(PAGE_NAMES[page]) +
                                                   QStringLiteral("_end"))
                         .isEmpty());
    }

    void cleanupTestCase() { fixture_.reset(); }

private:
    std::unique_ptr<MainWindowFixture> fixture_;
    QString theme_ = QStringLiteral("light");
    bool opened_maximised_ = false;
    QRect opened_normal_;
};

TARNWICK_WIDGET_TEST_MAIN(TestMainWindowLayout)
#include "tst_main_window_layout.moc"
