#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/app_paths.h"
#include "platform/crypto.h"
#include "server/app/app_icons.h"
#include "tests/support/scoped_env.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

namespace {

std::string b64(const std::string& bytes)
{
    return tarnwick::platform::base64_encode(bytes);
}

// An icon lookup whose "icons" are texts, counting what it was asked to load.
struct FakeIcons {
    int images = 0;
    int files = 0;
    QStringList probed;
    QString found_path; // what the path search answers
    AppIconLookup<QString> lookup;

    explicit FakeIcons(std::size_t capacity = 8)
        : lookup(
              [this](const QByteArray& bytes) -> std::optional<QString> {
                  ++images;
                  if (bytes.startsWith("bad"))
                      return std::nullopt;
                  return QStringLiteral("image:") + QString::fromLatin1(bytes);
              },
              [this](const QString& path) -> std::optional<QString> {
                  ++files;
                  return QStringLiteral("file:") + path;
              },
              capacity,
              [this](const QString& name) {
                  probed << name;
                  return found_path;
              })
    {
    }
};

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

class AppIconsTest : public QObject {
    Q_OBJECT

private slots:
    void bareProgramNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bare");
        QTest::newRow("plain") << "chrome.exe" << true;
        QTest::newRow("with-blank") << "My App.exe" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("absolute-windows") << "C:\\Windows\\notepad.exe" << false;
        QTest::newRow("drive-relative") << "C:notepad.exe" << false;
        QTest::newRow("absolute-posix") << "/usr/bin/xterm" << false;
        QTest::newRow("network-path") << "\\\\server\\share\\app.exe" << false;
        QTest::newRow("network-path-slashes") << "//server/share/app.exe" << false;
        QTest::newRow("relative-folder") << "bin/app.exe" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("dots-inside") << "a..exe" << false;
        QTest::newRow("stream") << "app.exe:stream" << false;
        QTest::newRow("control-character") << QString("app\n.exe") << false;
    }
    void bareProgramNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, bare);
        QCOMPARE(is_bare_program_name(name), bare);
    }

    void requestFromState_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        const QString png_key = embedded_icon_key("PNGDATA");
        QTest::newRow("embedded-wins-over-path")
            << Json{{"focused_app_icon", b64("PNGDATA")}, {"focused_app_path", "C:\\x.exe"}, {"focused_app", "x.exe"}}
            << int(AppIconRequest::Source::embedded) << png_key << "";
        QTest::newRow("undecodable-embedded-gives-nothing")
            << Json{{"focused_app_icon", "not base64!"}, {"focused_app", "x.exe"}} << int(AppIconRequest::Source::none)
            << ""
            << "";
        QTest::newRow("embedded-not-text") << Json{{"focused_app_icon", 5}} << int(AppIconRequest::Source::none) << ""
                                           << "";
        QTest::newRow("by-name-key-has-signature-path-and-name")
            << Json{{"focused_app_signature", "sig"}, {"active_app_path", "C:\\p\\x.exe"}, {"foreground_app", "x.exe"}}
            << int(AppIconRequest::Source::by_name) << "sig|C:\\p\\x.exe|x.exe"
            << "x.exe";
        QTest::newRow("empty-embedded-falls-back") << Json{{"focused_app_icon", ""}, {"focus_app", "y.exe"}}
                                                   << int(AppIconRequest::Source::by_name) << "||y.exe"
                                                   << "y.exe";
        QTest::newRow("path-as-name-refused") << Json{{"focused_app", "\\\\evil\\share\\x.exe"}}
                                              << int(AppIconRequest::Source::by_name) << "||\\\\evil\\share\\x.exe"
                                              << "";
    }
    void requestFromState()
    {
        QFETCH(Json, state);
        QFETCH(int, source);
        QFETCH(QString, key);
        QFETCH(QString, name);
        const AppIconRequest request = app_icon_request(state);
        QCOMPARE(int(request.source), source);
        QCOMPARE(request.cache_key, key);
        QCOMPARE(request.name, name);
    }

    void embeddedIconsAreBounded()
    {
        const std::string big(embedded_icon_limit_bytes + 1, 'a');
        QVERIFY(!embedded_icon_bytes(QString::fromStdString(b64(big))));
        const std::string limit(embedded_icon_limit_bytes, 'a');
        QCOMPARE(embedded_icon_bytes(QString::fromStdString(b64(limit)))->size(), qsizetype(embedded_icon_limit_bytes));
        // A huge text is refused by its length before any decoding.
        QVERIFY(!embedded_icon_bytes(QString(10 * 1024 * 1024, QLatin1Char('A'))));
        QVERIFY(!embedded_icon_bytes(QStringLiteral("QUJD\n")));
        QCOMPARE(*embedded_icon_bytes(QStringLiteral("QUJD")), QByteArray("ABC"));
        QCOMPARE(embedded_icon_key("ABC"), QStringLiteral("embedded:3c01bdbb26f358bab27f267924aa2c9a03fcfdb8"));
    }

    void embeddedIconIsDecodedOnceAndBadDataIsNotCached()
    {
        FakeIcons icons;
        const Json state{{"focused_app_icon", b64("PNG1")}, {"focused_app", "x.exe"}};
        QCOMPARE(icons.lookup.find_app_icon(state), std::optional<QString>("image:PNG1"));
        QCOMPARE(icons.lookup.find_app_icon(state), std::optional<QString>("image:PNG1"));
        QCOMPARE(icons.images, 1);
        QVERIFY(icons.probed.isEmpty()); // the path and name were never looked at

        const Json bad{{"focused_app_icon", b64("bad image")}};
        QVERIFY(!icons.lookup.find_app_icon(bad));
        QVERIFY(!icons.lookup.find_app_icon(bad));
        QCOMPARE(icons.images, 3);
        QCOMPARE(icons.lookup.cache_size(), std::size_t(1));
    }

    void lookupByNameRemembersMissesAndNeverProbesPaths()
    {
        FakeIcons icons;
        const Json miss{{"focused_app", "nothere.exe"}, {"focused_app_path", "C:\\Apps\\nothere.exe"}};
        QVERIFY(!icons.lookup.find_app_icon(miss));
        QVERIFY(!icons.lookup.find_app_icon(miss));
        QCOMPARE(icons.probed, QStringList{"nothere.exe"}); // once, by bare name only
        QVERIFY(icons.lookup.cached("|C:\\Apps\\nothere.exe|nothere.exe"));

        icons.found_path = QStringLiteral("/opt/found/word.exe");
        const Json hit{{"focused_app", "word.exe"}};
        QCOMPARE(icons.lookup.find_app_icon(hit), std::optional<QString>("file:/opt/found/word.exe"));
        QCOMPARE(icons.lookup.find_app_icon(hit), std::optional<QString>("file:/opt/found/word.exe"));
        QCOMPARE(icons.files, 1);

        // Names that are paths are refused outright, and that answer is remembered too.
        for (const char* name : {"/usr/bin/x", "..", "\\\\host\\share\\a.exe", "C:\\a.exe"})
            QVERIFY(!icons.lookup.find_app_icon(Json{{"focused_app", name}}));
        QCOMPARE(icons.probed.size(), 2);
        QVERIFY(icons.lookup.cached(QStringLiteral("||..")));
    }

    void cacheIsBoundedLeastRecentlyUsed()
    {
        FakeIcons icons(3);
        auto state = [](const char* name) { return Json{{"focused_app", name}}; };
        icons.lookup.find_app_icon(state("a"));
        icons.lookup.find_app_icon(state("b"));
        icons.lookup.find_app_icon(state("c"));
        icons.lookup.find_app_icon(state("a")); // a is now the most recent
        icons.lookup.find_app_icon(state("d")); // b goes
        QCOMPARE(icons.lookup.cache_size(), std::size_t(3));
        QVERIFY(icons.lookup.cached("||a"));
        QVERIFY(!icons.lookup.cached("||b"));
        QVERIFY(icons.lookup.cached("||c"));
        QVERIFY(icons.lookup.cached("||d"));
        icons.lookup.find_app_icon(state("b"));
        QCOMPARE(icons.probed, (QStringList{"a", "b", "c", "d", "b"}));

        // Many distinct window titles never grow the cache past its bound.
        for (int i = 0; i < 100; ++i)
            icons.lookup.find_app_icon(Json{{"focused_app", "a"}, {"focused_app_signature", std::to_string(i)}});
        QCOMPARE(icons.lookup.cache_size(), std::size_t(3));
    }

    void iconFileSearchOrder()
    {
        QTemporaryDir program_files, windir, path_a, path_b, work;
        QVERIFY(program_files.isValid() && windir.isValid() && path_a.isValid() && path_b.isValid() && work.isValid());
        tarnwick::test::ScopedEnv pf("ProgramFiles", program_files.path().toStdString());
        tarnwick::test::ScopedEnv pf86("ProgramFiles(x86)", "");
        tarnwick::test::ScopedEnv local("LOCALAPPDATA", "");
        tarnwick::test::ScopedEnv win("WINDIR", windir.path().toStdString());
        tarnwick::test::ScopedEnv path("PATH", (path_a.path() + QDir::listSeparator() + path_b.path()).toStdString());
        const QString old_cwd = QDir::currentPath();
        QDir::setCurrent(work.path());

        touch(path_b.filePath("tool.exe"));
        QCOMPARE(find_app_icon_path(QString(), "tool.exe"), path_b.filePath("tool.exe"));
        touch(path_a.filePath("tool.exe"));
        QCOMPARE(find_app_icon_path(QString(), "tool.exe"), path_a.filePath("tool.exe"));
        touch(windir.filePath("tool.exe"));
        QCOMPARE(find_app_icon_path(QString(), "tool.exe"), windir.filePath("tool.exe"));
        touch(program_files.filePath("tool.exe"));
        QCOMPARE(find_app_icon_path(QString(), "tool.exe"), program_files.filePath("tool.exe"));
        touch(work.filePath("tool.exe"));
        QCOMPARE(find_app_icon_path(QString(), "tool.exe"), QStringLiteral("tool.exe"));
        // The given path wins; a path that does not exist is skipped.
        touch(work.filePath("given.exe"));
        QCOMPARE(find_app_icon_path(work.filePath("given.exe"), "tool.exe"), work.filePath("given.exe"));
        QCOMPARE(find_app_icon_path(work.filePath("gone.exe"), "tool.exe"), QStringLiteral("tool.exe"));
        QCOMPARE(find_app_icon_path(QString(), "missing.exe"), QString());
        QCOMPARE(find_app_icon_path(QString(), QString()), QString());
        // A folder of that name is no icon file.
        QVERIFY(QDir(path_a.path()).mkdir("folder.exe"));
        QCOMPARE(find_app_icon_path(QString(), "folder.exe"), QString());

        // The agent's form: a bare name only, whatever exists on this machine.
        QCOMPARE(find_app_icon_path_by_name("tool.exe"), QStringLiteral("tool.exe"));
        QCOMPARE(find_app_icon_path_by_name(work.filePath("given.exe")), QString());
        QCOMPARE(find_app_icon_path_by_name("../" + QDir(work.path()).dirName() + "/given.exe"), QString());
        QDir::setCurrent(old_cwd);
    }

    void registeredPathsKeysAndAnswerHere()
    {
        using tarnwick::platform::RegistryRoot;
        const auto keys = tarnwick::platform::app_paths_keys("excel.exe");
        QCOMPARE(keys.size(), std::size_t(4));
        QCOMPARE(keys[0].root, RegistryRoot::current_user);
        QCOMPARE(keys[0].subkey, std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe"));
        QCOMPARE(keys[1].root, RegistryRoot::current_user);
        QCOMPARE(keys[1].subkey,
                 std::string("Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe"));
        QCOMPARE(keys[2].root, RegistryRoot::local_machine);
        QCOMPARE(keys[2].subkey, keys[0].subkey);
        QCOMPARE(keys[3].root, RegistryRoot::local_machine);
        QCOMPARE(keys[3].subkey, keys[1].subkey); // the last one tried
        QVERIFY(tarnwick::platform::app_paths_keys("").empty());
        // No registry on this system.
        QCOMPARE(find_registered_app_path("excel.exe"), QString());
        QCOMPARE(find_registered_app_path(QString()), QString());
    }

    void deviceIconBadge_data()
    {
        QTest::addColumn<Json>("state");
        QTest::addColumn<bool>("incident");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<bool>("app_icon");
        QTest::newRow("plain-computer") << Json::object() << false << false << ""
                                        << "" << false;
        QTest::newRow("plain-warning") << Json::object() << true << false << ""
                                       << "" << false;
        QTest::newRow("present") << Json{{"likely_present", true}} << false << true << "#2E7D32"
                                 << "P" << false;
        QTest::newRow("away-with-app") << Json{{"likely_present", false}, {"focused_app", "x.exe"}} << false << true
                                       << "#B26A00"
                                       << "A" << true;
        QTest::newRow("locked") << Json{{"presence", {{"session_locked", true}}}} << true << true << "#5F6368"
                                << "L" << false;
        QTest::newRow("unknown-with-app-teal") << Json{{"focused_window", "Title"}} << false << true << "#03DAC6"
                                               << "A" << true;
    }
    void deviceIconBadge()
    {
        QFETCH(Json, state);
        QFETCH(bool, incident);
        QFETCH(bool, badge);
        QFETCH(QString, fill);
        QFETCH(QString, letter);
        QFETCH(bool, app_icon);
        const DeviceIconSpec spec = device_icon_spec(state, incident);
        QCOMPARE(spec.warning_base, incident);
        QCOMPARE(spec.badge, badge);
        QCOMPARE(spec.badge_fill, fill);
        QCOMPARE(spec.letter, letter);
        QCOMPARE(spec.wants_app_icon, app_icon);
    }
};

QTEST_GUILESS_MAIN(AppIconsTest)
#include "tst_app_icons.moc"
