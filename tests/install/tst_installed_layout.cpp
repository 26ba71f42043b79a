// The installed programs as `cmake --install` or the Debian packages lay them out: each finds its
// files beside it, the agent keeps its settings in its data folder and admits monitors with the
// provisioning token, and the console starts with its style sheet, icon and version file.
// TARNWICK_INSTALL_ROOT is the folder the install prefix lies in (a staging folder), empty for
// this machine's own root.

#include <QtTest>

#include <QTcpServer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <csignal>

#include "protocol/json.h"
#include "protocol/json_text.h"
#include "server/core/ip_range_scanner.h"
#include "tests/e2e/x11_desktop.h"

using namespace tarnwick;

namespace {

constexpr int WAIT_MS = 30000;
const char TOKEN[] = "install-check-token";
const char MONITOR_ID[] = "monitor-inst00001";

QString installed(const QString& path)
{
    return QDir::cleanPath(qEnvironmentVariable("TARNWICK_INSTALL_ROOT") + QStringLiteral("/") + path);
}
QString prefixed(const QString& path)
{
    return installed(QStringLiteral(TARNWICK_INSTALL_PREFIX "/") + path);
}
QString agent_dir()
{
    return prefixed(QStringLiteral(TARNWICK_INSTALL_AGENT_DIR));
}
QString monitor_dir()
{
    return prefixed(QStringLiteral(TARNWICK_INSTALL_MONITOR_DIR));
}

QByteArray file_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int free_port()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool accepts(const QHostAddress& host, int port)
{
    QTcpSocket probe;
    probe.connectToHost(host, quint16(port));
    const bool up = probe.waitForConnected(200);
    probe.abort();
    return up;
}

// The developer console's line for a connection that its monitor accepted (its prompt may
// stand before it).
bool says_connected(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n'))
        if (line.trimmed() == "connected" || line.trimmed().endsWith(": connected"))
            return true;
    return false;
}

// The value of a key of a desktop entry's main group.
QString desktop_value(const QString& entry, const QString& key)
{
    for (const QByteArray& line : file_text(entry).split('\n'))
        if (line.startsWith(key.toUtf8() + "="))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}

bool has_window_icon(const QString& display, xcb_window_t window)
{
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, test::atom(c, "_NET_WM_ICON"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4), nullptr);
    const bool found = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
    xcb_disconnect(c);
    return found;
}

// A program of the installation with private home, program data and XDG folders under `root`.
class InstalledProgram {
public:
    InstalledProgram(const QString& program, const QString& root, const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"TARNWICK_TCP_SERVER", "TARNWICK_TCP_HOST", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT",
              "TARNWICK_TCP_AUTH_TOKEN", "TARNWICK_CONFIG_DB_URL", "TARNWICK_MONITOR_ID", "TARNWICK_MONITOR_NAME",
              "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XAUTHORITY"})
            env.remove(name);
        const std::pair<const char*, QString> folders[] = {{"HOME", "/home"},
                                                           {"PROGRAMDATA", "/programdata"},
                                                           {"APPDATA", "/home/appdata"},
                                                           {"XDG_CONFIG_HOME", "/home/.config"},
                                                           {"XDG_DATA_HOME", "/home/.local/share"},
                                                           {"XDG_CACHE_HOME", "/home/.cache"},
                                                           {"XDG_RUNTIME_DIR", "/runtime"}};
        for (const auto& [name, folder] : folders) {
            QDir().mkpath(root + folder);
            env.insert(name, root + folder);
        }
        QFile::setPermissions(root + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("DISPLAY", display);
        env_ = env;
        program_ = program;
        QDir().mkpath(root + "/work");
        process_.setWorkingDirectory(root + "/work");
    }
    ~InstalledProgram() { stop(); }

    void set(const QString& name, const QString& value) { env_.insert(name, value); }
    bool start(const QStringList& arguments = {})
    {
        process_.setProcessEnvironment(env_);
        process_.start(program_, arguments);
        return process_.waitForStarted(20000);
    }
    QProcess& process() { return process_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    QByteArray output()
    {
        output_ += process_.readAllStandardOutput();
        return output_;
    }
    void stop()
    {
        if (!running())
            return;
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

private:
    QString program_;
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray output_;
};

QString agent_data(const QString& root)
{
    return root + "/programdata/Morv Tech/Tarnwick TCP/agent";
}

} // namespace

class TestInstalledLayout : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    test::PrivateDisplay display_;
    std::unique_ptr<test::Desktop> desktop_;
    QString version_;

    // The PC that an administrator provisioned with the shared token, as the README says.
    QString provisioned_pc()
    {
        const QString pc = root_.path() + "/pc";
        const QString file = agent_data(pc) + "/config/provisioning.json";
        if (!QFileInfo::exists(file)) {
            write_file(file, QByteArray("{\"auth_token\": \"") + TOKEN + "\"}\n");
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        return pc;
    }

    void save_screen(const QString& name)
    {
        const QString folder = qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            desktop_->grab_screen().save(folder + "/" + name + ".png");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        QVERIFY2(QFileInfo(agent_dir() + "/tarnwick-agent").isExecutable(),
                 qPrintable("no installed agent in " + agent_dir()));
        QVERIFY2(display_.start(1920, 1080), "Xvfb did not start");
        desktop_ = std::make_unique<test::Desktop>(display_.name());
        QVERIFY(desktop_->ok());
        version_ = QString::fromUtf8(file_text(monitor_dir() + "/VERSION")).trimmed();
    }

    void cleanupTestCase() { desktop_.reset(); }

    void filesLieBesideThePrograms_data()
    {
        QTest::addColumn<QString>("path");
        const QString a = agent_dir(), m = monitor_dir();
        for (const QString& path :
             {a + "/tarnwick-agent", a + "/tarnwick_agent_dev_console", a + "/styles/default.qss",
              a + "/assets/icons/tarnwick-agent.svg", a + "/assets/lock.png", a + "/assets/giphy.gif",
              // The agent reads its version in the parent of its program folder.
              QFileInfo(a).absolutePath() + "/VERSION", m + "/tarnwick-monitor", m + "/tarnwick-monitor-connect",
              m + "/styles/light_styles.qss", m + "/styles/styles.qss", m + "/assets/icons/tarnwick-monitor.svg",
              m + "/assets/icons/nav-overview.svg", m + "/assets/icons/nav-devices.svg",
              m + "/assets/icons/nav-files.svg", m + "/assets/icons/nav-sessions.svg",
              m + "/assets/icons/nav-settings.svg", m + "/VERSION"})
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }
    void filesLieBesideThePrograms()
    {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(path).isFile() && QFileInfo(path).size() > 0, qPrintable(path));
        if (path.endsWith("/VERSION"))
            QCOMPARE(QString::fromUtf8(file_text(path)).trimmed(), QStringLiteral(TARNWICK_PROJECT_VERSION));
    }

    void commandsAndDesktopEntriesReachThePrograms_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("icon");
        QTest::newRow("console") << prefixed("share/applications/tarnwick-monitor.desktop")
                                 << monitor_dir() + "/tarnwick-monitor"
                                 << "tarnwick-monitor";
        QTest::newRow("connect-mode-window") << prefixed("share/applications/tarnwick-monitor-connect.desktop")
                                             << monitor_dir() + "/tarnwick-monitor-connect"
                                             << "tarnwick-monitor";
        QTest::newRow("agent-autostart") << installed(TARNWICK_INSTALL_SYSCONFDIR
                                                      "/xdg/autostart/tarnwick-agent.desktop")
                                         << agent_dir() + "/tarnwick-agent"
                                         << "tarnwick-agent";
        QTest::newRow("agent-dev-console") << QString() << agent_dir() + "/tarnwick_agent_dev_console" << QString();
    }
    void commandsAndDesktopEntriesReachThePrograms()
    {
        QFETCH(QString, entry);
        QFETCH(QString, program);
        QFETCH(QString, icon);
        const QString command = prefixed("bin/" + QFileInfo(program).fileName());
        QVERIFY2(QFileInfo(command).isSymLink(), qPrintable(command));
        QCOMPARE(QFileInfo(command).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
        if (entry.isEmpty())
            return;
        QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
        QCOMPARE(desktop_value(entry, "Type"), QStringLiteral("Application"));
        QCOMPARE(desktop_value(entry, "Exec"), QFileInfo(program).fileName());
        QCOMPARE(desktop_value(entry, "Icon"), icon);
        const QString icon_file = prefixed("share/icons/hicolor/scalable/apps/" + icon + ".svg");
        QVERIFY2(QFileInfo(icon_file).isFile(), qPrintable(icon_file));
    }

    // The agent's developer console loads the settings as the agent does: the installed program
    // seeds them in the data folder with the provisioning token, and connects with that token to
    // the connect-mode window, which shows its icon.
    void agentSeedsItsSettingsInItsDataFolder()
    {
        const int port = free_port();
        QVERIFY(port > 0);
        InstalledProgram window(monitor_dir() + "/tarnwick-monitor-connect", root_.path() + "/connect",
                                display_.name());
        // 127.0.0.2 is a loopback address that the packaged build keeps.
        window.set("TARNWICK_TCP_HOST", "127.0.0.2");
        window.set("TARNWICK_TCP_PORT", QString::number(port));
        window.set("TARNWICK_TCP_DISCOVERY_PORT", QString::number(free_port()));
        window.set("TARNWICK_TCP_AUTH_TOKEN", TOKEN);
        window.process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(window.start());
        std::optional<test::ScreenWindow> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = desktop_->find_window("Tarnwick Monitor TCP")).has_value(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(has_window_icon(display_.name(), shown->id), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(accepts(QHostAddress("127.0.0.2"), port), WAIT_MS);

        const QString pc = provisioned_pc();
        InstalledProgram agent(agent_dir() + "/tarnwick_agent_dev_console", pc, display_.name());
        agent.set("TARNWICK_TCP_PORT", QString::number(port));
        agent.process().setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(agent.start());
        agent.process().write("127.0.0.2\n");
        QTRY_VERIFY_WITH_TIMEOUT(says_connected(agent.output()) || !agent.running(), WAIT_MS);
        QVERIFY2(says_connected(agent.output()), agent.output().constData());
        save_screen("connect_mode_window");
        agent.process().closeWriteChannel();
        QVERIFY(agent.process().waitForFinished(WAIT_MS));
        QCOMPARE(agent.process().exitCode(), 0);

        const QString settings_file = agent_data(pc) + "/config/tcp_settings.json";
        const Json seeded = protocol::parse_json_text(file_text(settings_file).toStdString());
        QCOMPARE(seeded.value("auth_token", ""), std::string(TOKEN));
        QCOMPARE(seeded.value("connection_mode", ""), std::string("listen"));
        QCOMPARE(seeded.value("listen_host", ""), std::string("0.0.0.0"));
        QCOMPARE(seeded.value("server_port", 0), 9001);
        QVERIFY(QFileInfo::exists(agent_data(pc) + "/config/device_id.txt"));
        window.stop();
    }

    // The agent itself, started without arguments, reads the settings of its data folder (an
    // administrator has put it on a loopback address) and admits a monitor with the token only.
    void agentServesMonitorsWithTheProvisioningToken()
    {
        const QString pc = provisioned_pc();
        const QString settings_file = agent_data(pc) + "/config/tcp_settings.json";
        Json settings = Json::object();
        if (QFileInfo::exists(settings_file))
            settings = protocol::parse_json_text(file_text(settings_file).toStdString());
        QCOMPARE(settings.value("auth_token", ""), std::string(TOKEN));
        const int port = free_port();
        QVERIFY(port > 0);
        settings["listen_host"] = "127.0.0.1";
        settings["server_port"] = port;
        QVERIFY(write_file(settings_file, QByteArray::fromStdString(protocol::to_indented_text(settings, 2))));

        InstalledProgram agent(agent_dir() + "/tarnwick-agent", pc, display_.name());
        agent.process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(agent.start());
        QTRY_VERIFY_WITH_TIMEOUT(accepts(QHostAddress::LocalHost, port) || !agent.running(), WAIT_MS);
        QVERIFY(agent.running());
        QVERIFY(QFileInfo::exists(agent_data(pc) + "/config.db"));
        QVERIFY(file_text(agent_data(pc) + "/logs/agent.log")
                    .contains("Starting agent listener on 127.0.0.1:" + QByteArray::number(port)));

        monitor::IPRangeScanner wrong(port, 2.0, 4, "another-token", MONITOR_ID, "Install check");
        QCOMPARE(int(wrong.scan("127.0.0.1").size()), 0);
        monitor::IPRangeScanner scanner(port, 2.0, 4, TOKEN, MONITOR_ID, "Install check");
        const auto devices = scanner.scan("127.0.0.1");
        QCOMPARE(int(devices.size()), 1);
        QCOMPARE(devices[0].value("port", 0), port);
        QCOMPARE(QString::fromStdString(devices[0].value("version", "")), version_);
        agent.stop();
    }

    // The console opens with its icon, its style sheet (the sidebar's colour) and the version of
    // its version file, and stores a loopback host as every address.
    void consoleStartsWithItsStyleSheetAndVersion()
    {
        const QString home = root_.path() + "/console";
        InstalledProgram console(monitor_dir() + "/tarnwick-monitor", home, display_.name());
        console.set("TARNWICK_TCP_HOST", " LocalHost ");
        console.set("TARNWICK_TCP_AUTH_TOKEN", TOKEN);
        console.process().setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(console.start());
        const QString title = "Tarnwick Monitor TCP v" + version_;
        std::optional<test::ScreenWindow> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = desktop_->find_window(title)).has_value() || !console.running(), WAIT_MS);
        QVERIFY2(shown, qPrintable("no window titled " + title));
        QTRY_VERIFY_WITH_TIMEOUT(has_window_icon(display_.name(), shown->id), WAIT_MS);

        // The sidebar's colour comes from the style sheet beside the program.
        const QColor sidebar(0x0F, 0x25, 0x40);
        const QRect frame = shown->geometry;
        const auto sidebar_drawn = [&] {
            const QImage screen = desktop_->grab_screen();
            int matching = 0;
            // Below the sidebar's pages, above its connection line.
            for (int y = frame.top() + frame.height() / 2; y < frame.bottom() - 100; y += 20)
                matching += QColor(screen.pixel(frame.left() + 30, y)) == sidebar ? 1 : 0;
            return matching >= 5;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sidebar_drawn(), WAIT_MS);
        save_screen("console");

        const QString db = home + "/home/.local/share/Morv Tech/Tarnwick TCP/monitor/monitor.db";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(db), WAIT_MS);
        SQLite::Database store(db.toStdString(), SQLite::OPEN_READONLY, 10000);
        SQLite::Statement host(store, "SELECT value FROM tcp_config WHERE key = 'host'");
        QVERIFY(host.executeStep());
        QCOMPARE(host.getColumn(0).getString(), std::string("0.0.0.0"));
        console.stop();
    }
};

QTEST_GUILESS_MAIN(TestInstalledLayout)
#include "tst_installed_layout.moc"
