// The browser worker: its rules document and updates, its passes over a given window, its thread,
// and passes over a real X server where the test itself makes a window active.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/workers/browser_rules.h"
#include "agent/workers/browser_worker.h"
#include "platform/active_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/signal_log.h"
#include "tests/support/json_compare.h"
#include "tests/support/x11_test.h"

using tarnwick::Json;
using tarnwick::agent::UBROWSER;
using tarnwick::platform::ActiveWindow;
using namespace std::chrono_literals;

namespace {

// The window in front as the test sets it.
class FakeWindows : public tarnwick::platform::ActiveWindowReader {
public:
    void set(std::uint64_t handle, std::string title, std::optional<std::string> process)
    {
        std::lock_guard lock(mutex_);
        window_ = ActiveWindow{handle, std::move(title)};
        process_ = std::move(process);
    }
    ActiveWindow active_window() override
    {
        std::lock_guard lock(mutex_);
        return window_;
    }
    std::optional<std::string> process_name(std::uint64_t handle) override
    {
        std::lock_guard lock(mutex_);
        return handle == window_.handle ? process_ : std::nullopt;
    }

private:
    std::mutex mutex_;
    ActiveWindow window_;
    std::optional<std::string> process_;
};

Json rules()
{
    return Json::parse(R"({"mode": "Block everything except...", "whitelisted_tabs": ["Moodle"],
                           "action_blocked_tabs": ["chat"], "commonbrowser_tabs": ["New Tab", "about:blank"],
                           "rule_actions": {"chat": "show_message"}, "browser_list": [], "active": true})");
}

struct Rig {
    FakeWindows* windows = nullptr;
    std::unique_ptr<UBROWSER> browser;
    tarnwick::test::SignalLog log;

    explicit Rig(std::chrono::milliseconds interval = 1h)
    {
        auto fake = std::make_unique<FakeWindows>();
        windows = fake.get();
        browser = std::make_unique<UBROWSER>(rules(), std::move(fake), interval);
        log.record(browser.get(), &UBROWSER::tab_blocked, "tab_blocked");
        log.record(browser.get(), &UBROWSER::tab_update, "tab_update");
        log.record(browser.get(), &UBROWSER::heartbeat, "heartbeat");
    }
    void settle() { QCoreApplication::processEvents(); }
};

using tarnwick::test::atom;
using tarnwick::test::sync;

} // namespace

class TestBrowserWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    void theRulesAreNormalisedAndReportingStartsOff()
    {
        Rig rig;
        QVERIFY(!rig.browser->enabled());
        const Json config = rig.browser->config();
        QCOMPARE(config["browser_list"], Json(tarnwick::agent::default_browser_words()));
        QCOMPARE(config["default_actions"], Json::parse(R"(["close_tab", "lock_screen"])"));
        QCOMPARE(config["active"], Json(true));
        QVERIFY(rig.browser->is_browser_process("chrome.exe"));
        QVERIFY(!rig.browser->is_browser_process("knowledge.exe"));
        QCOMPARE(rig.browser->actions_for_tab("Team chat"), std::vector<std::string>{"show_message"});
        QCOMPARE(rig.browser->default_actions(), (std::vector<std::string>{"close_tab", "lock_screen"}));
        QCOMPARE(UBROWSER::normalized_actions(Json("block_site")),
                 (std::vector<std::string>{"close_tab", "lock_screen"}));
    }

    void anUpdateMergesItsKeysAndNormalisesAgain()
    {
        Rig rig;
        rig.browser->update_config(Json::parse(R"({"mode": "Enable everything except...",
                                                   "blacklisted_tabs": "game", "browser_list": [], "persist": true})"));
        const Json config = rig.browser->config();
        QCOMPARE(config["mode"], Json("Enable everything except..."));
        QCOMPARE(config["blacklisted_tabs"], Json::parse(R"(["game"])"));
        // Keys not given keep their values; an empty browser list falls back to the default words.
        QCOMPARE(config["whitelisted_tabs"], Json::parse(R"(["Moodle"])"));
        QCOMPARE(config["rule_actions"], Json::parse(R"({"chat": "show_message"})"));
        QCOMPARE(config["browser_list"], Json(tarnwick::agent::default_browser_words()));
        QCOMPARE(config["persist"], Json(true));
        QVERIFY(rig.browser->is_tab_blocked("Best Game"));
        QVERIFY(!rig.browser->is_tab_blocked("YouTube"));
    }

    void aPassReportsBlockedBrowserTitles_data()
    {
        QTest::addColumn<quint64>("handle");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("process"); // "-" for unknown
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("actions"); // "" for no report
        QTest::newRow("blocked-title") << quint64(7) << "YouTube - Home"
                                       << "chrome.exe" << true << R"(["close_tab", "lock_screen"])";
        QTest::newRow("rule-word") << quint64(7) << "Moodle chat"
                                   << "firefox" << true << R"(["show_message"])";
        QTest::newRow("allowed-title") << quint64(7) << "Moodle - Course"
                                       << "msedge.exe" << true << "";
        QTest::newRow("common-tab") << quint64(7) << "New Tab"
                                    << "brave.exe" << true << "";
        QTest::newRow("not-a-browser") << quint64(7) << "YouTube - Home"
                                       << "knowledge.exe" << false << "";
        QTest::newRow("process-unknown") << quint64(7) << "YouTube - Home"
                                         << "-" << false << "";
        QTest::newRow("no-window") << quint64(0) << ""
                                   << "chrome.exe" << false << "";
    }
    void aPassReportsBlockedBrowserTitles()
    {
        QFETCH(quint64, handle);
        QFETCH(QString, title);
        QFETCH(QString, process);
        QFETCH(bool, update);
        QFETCH(QString, actions);
        Rig rig;
        rig.windows->set(handle, title.toStdString(),
                         process == "-" ? std::nullopt : std::optional<std::string>(process.toStdString()));
        rig.browser->on();
        rig.browser->check_once();
        rig.settle();
        const Json data{{"data", title.toStdString()}};
        QCOMPARE(rig.log.of("tab_update"), update ? std::vector<Json>{data} : std::vector<Json>{});
        std::vector<Json> reports;
        if (!actions.isEmpty())
            reports.push_back(Json{{"data", title.toStdString()}, {"actions", Json::parse(actions.toStdString())}});
        QCOMPARE(rig.log.of("tab_blocked"), reports);
        QCOMPARE(rig.log.of("heartbeat"), (std::vector<Json>{Json{{"data", true}}}));
    }

    void whileOffOnlyHeartbeatsGoOut()
    {
        Rig rig;
        rig.windows->set(7, "YouTube", "chrome.exe");
        rig.browser->check_once();
        rig.settle();
        QCOMPARE(rig.log.kinds(), std::vector<std::string>{"heartbeat"});
        QCOMPARE(rig.log.of("heartbeat")[0], (Json{{"data", false}}));
    }

    void withoutADisplayNothingIsReported()
    {
        tarnwick::test::ScopedEnv display("DISPLAY", std::nullopt);
        UBROWSER browser(rules());
        tarnwick::test::SignalLog log;
        log.record(&browser, &UBROWSER::tab_update, "tab_update");
        log.record(&browser, &UBROWSER::heartbeat, "heartbeat");
        browser.on();
        QCOMPARE(browser.get_active_window_title().first, std::uint64_t(0));
        browser.check_once();
        QCoreApplication::processEvents();
        QCOMPARE(log.kinds(), std::vector<std::string>{"heartbeat"});
    }

    void aBlockedTitleInFrontIsReportedEveryPass()
    {
        Rig rig(10ms);
        rig.windows->set(7, "Games online", "chrome.exe");
        rig.browser->start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("heartbeat") >= 2, 10000);
        QCOMPARE(rig.log.count("tab_blocked"), std::size_t(0));
        rig.browser->on();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("tab_blocked") >= 3, 10000);
        rig.browser->stop();
        QVERIFY(!rig.browser->isRunning());
    }

    void stopCutsThePauseShortAndIsFinal()
    {
        Rig rig; // an hour between passes
        rig.browser->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.count("heartbeat"), std::size_t(1), 10000);
        rig.browser->stop();
        QVERIFY(!rig.browser->isRunning());
        rig.browser->start();
        QVERIFY(!rig.browser->isRunning());
    }

    // A real X server (the test runs under its own Xvfb): the test makes its own window active and
    // names as its process a copy of a harmless program under a browser's name or another name.
    void aRealActiveWindowIsReadThroughTheWorkersConnection_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("net_wm_name");
        QTest::addColumn<bool>("browser");
        QTest::newRow("browser-named-utf8-title") << "firefox-esr" << true << true;
        QTest::newRow("browser-named-legacy-title") << "msedge.exe" << false << true;
        QTest::newRow("word-contained-only") << "knowledge.exe" << true << false;
    }
    void aRealActiveWindowIsReadThroughTheWorkersConnection()
    {
        QFETCH(QString, program);
        QFETCH(bool, net_wm_name);
        QFETCH(bool, browser);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X server");
        const QString sleep = QStandardPaths::findExecutable("sleep");
        if (sleep.isEmpty())
            QSKIP("no sleep program to copy");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(program);
        QVERIFY(QFile::copy(sleep, path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess child;
        child.start(path, {"600"});
        QVERIFY(child.waitForStarted(10000));

        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(c));
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        std::string title;
        if (net_wm_name) {
            title = "Games \xE2\x80\x93 Caf\xC3\xA9";
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                                static_cast<uint32_t>(title.size()), title.data());
        } else {
            const std::string latin1 = "Caf\xE9 games";
            title = "Caf\xC3\xA9 games";
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(latin1.size()), latin1.data());
        }
        const uint32_t pid = static_cast<uint32_t>(child.processId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &window);
        sync(c);

        UBROWSER worker(rules());
        tarnwick::test::SignalLog log;
        log.record(&worker, &UBROWSER::tab_blocked, "tab_blocked");
        log.record(&worker, &UBROWSER::tab_update, "tab_update");
        const auto [handle, read_title] = worker.get_active_window_title();
        QCOMPARE(handle, std::uint64_t(window));
        QCOMPARE(QString::fromStdString(read_title), QString::fromStdString(title));
        QCOMPARE(QString::fromStdString(worker.get_process_name_from_hwnd(handle).value_or("")), program);

        // Passes on the test thread: a child was forked, and no thread starts after that.
        worker.on();
        for (int pass = 0; pass < 3; ++pass)
            worker.check_once();
        QCoreApplication::processEvents();
        const Json report{{"data", title}, {"actions", Json::parse(R"(["close_tab", "lock_screen"])")}};
        QCOMPARE(log.of("tab_blocked"), browser ? std::vector<Json>(3, report) : std::vector<Json>{});
        QCOMPARE(log.count("tab_update"), std::size_t(browser ? 3 : 0));

        xcb_destroy_window(c, window);
        xcb_disconnect(c);
        child.kill();
        child.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(TestBrowserWorker)
#include "tst_browser_worker.moc"
