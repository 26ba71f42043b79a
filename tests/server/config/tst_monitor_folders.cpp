#include <QtTest>

#include "protocol/errors.h"
#include "server/config/config_handler.h"
#include "server/config/folders.h"
#include "server/config/project_version.h"
#include "tests/server/config/test_support.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestMonitorFolders : public QObject {
    Q_OBJECT
private slots:
    void foldersFollowEachSystemsRules_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("local_app_data");
        QTest::addColumn<QString>("xdg_data");
        QTest::addColumn<QString>("xdg_config");
        QTest::addColumn<QString>("data_root");
        QTest::addColumn<QString>("config_root");

        // XDG variables mean nothing on Windows, LOCALAPPDATA nothing elsewhere.
        QTest::newRow("windows-localappdata-set") << true << "C:/Users/ana/AppData/Local"
                                                  << "/x/data"
                                                  << "/x/config"
                                                  << "C:/Users/ana/AppData/Local"
                                                  << "C:/Users/ana/AppData/Local";
        QTest::newRow("windows-localappdata-unset") << true << ""
                                                    << "/x/data"
                                                    << ""
                                                    << "/home/ana/AppData/Local"
                                                    << "/home/ana/AppData/Local";
        QTest::newRow("other-both-xdg-set") << false << "C:/ignored"
                                            << "/x/data"
                                            << "/y/config"
                                            << "/x/data"
                                            << "/y/config";
        QTest::newRow("other-only-data-set") << false << ""
                                             << "/x/data"
                                             << ""
                                             << "/x/data"
                                             << "/home/ana/.config";
        QTest::newRow("other-only-config-set") << false << ""
                                               << ""
                                               << "/y/config"
                                               << "/home/ana/.local/share"
                                               << "/y/config";
        QTest::newRow("other-none-set") << false << ""
                                        << ""
                                        << ""
                                        << "/home/ana/.local/share"
                                        << "/home/ana/.config";
    }
    void foldersFollowEachSystemsRules()
    {
        QFETCH(bool, windows);
        QFETCH(QString, local_app_data);
        QFETCH(QString, xdg_data);
        QFETCH(QString, xdg_config);
        QFETCH(QString, data_root);
        QFETCH(QString, config_root);

        FolderEnvironment env;
        env.windows = windows;
        env.home = QStringLiteral("/home/ana");
        env.local_app_data = local_app_data;
        env.xdg_data_home = xdg_data;
        env.xdg_config_home = xdg_config;

        QCOMPARE(user_data_root(env), data_root);
        QCOMPARE(user_config_root(env), config_root);
        QCOMPARE(monitor_data_dir(env), data_root + "/Morv Tech/Tarnwick TCP/monitor");
        QCOMPARE(monitor_config_dir(env), config_root + "/Morv Tech/Tarnwick TCP/monitor/config");
    }

    void currentEnvironmentIsReadAndNothingIsCreated()
    {
        QTemporaryDir tmp;
        tarnwick::test::ScopedEnv guard_data("XDG_DATA_HOME", tmp.filePath("d").toUtf8());
        tarnwick::test::ScopedEnv guard_config("XDG_CONFIG_HOME", tmp.filePath("c").toUtf8());
        QCOMPARE(is_windows(), false);
        QCOMPARE(monitor_data_dir(), tmp.filePath("d") + "/Morv Tech/Tarnwick TCP/monitor");
        QCOMPARE(monitor_config_dir(), tmp.filePath("c") + "/Morv Tech/Tarnwick TCP/monitor/config");
        QVERIFY(!QFileInfo::exists(tmp.filePath("d")));
        QVERIFY(!QFileInfo::exists(tmp.filePath("c")));
    }

    void runtimeConfigFolderDependsOnTheBuild()
    {
        FolderEnvironment env;
        env.home = QStringLiteral("/home/ana");
        env.xdg_config_home = QStringLiteral("/y/config");
        QCOMPARE(runtime_config_dir(true, env, "/opt/tarnwick"),
                 QString("/y/config/Morv Tech/Tarnwick TCP/monitor/config"));
        QCOMPARE(runtime_config_dir(false, env, "/src/tarnwick"), QString("/src/tarnwick/config"));
        env.windows = true;
        env.local_app_data = QStringLiteral("C:/Users/ana/AppData/Local");
        QCOMPARE(runtime_config_dir(true, env, "C:/Program Files/Tarnwick"),
                 QString("C:/Users/ana/AppData/Local/Morv Tech/Tarnwick TCP/monitor/config"));
    }

    void developmentBuildKeepsThePolicyFileInTheCheckout()
    {
        if (packaged_runtime())
            QSKIP("this build is the installed variant");
        QCOMPARE(ConfigHandler::get_project_root(), QDir::cleanPath(program_dir() + "/.."));
        QCOMPARE(ConfigHandler::get_runtime_config_dir(), ConfigHandler::get_project_root() + "/config");
        QCOMPARE(ConfigHandler::get_config_path(), ConfigHandler::get_project_root() + "/config/default_config.json");
        QCOMPARE(ConfigHandler::get_config_path(), ConfigHandler::get_seed_config_path());
        // The checkout's own folders: the console's sources sit in the program folder.
        QVERIFY(QFileInfo::exists(program_dir() + "/config/monitor_store.cpp"));
    }

    void factoryPolicyFileHasExactBytes()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("deep/config/default_config.json");
        const auto [created, returned] = ConfigHandler::ensure_default_exists(path);
        QVERIFY(created);
        QCOMPARE(returned, path);
        const QByteArray expected = "{\n"
                                    "    \"AppBlock\": {\n"
                                    "        \"games.exe\": true,\n"
                                    "        \"cmd.exe\": false\n"
                                    "    },\n"
                                    "    \"BlockType\": {\n"
                                    "        \"Block everything except...\": {\n"
                                    "            \"usb_storage\": true\n"
                                    "        },\n"
                                    "        \"Enable everything except...\": {}\n"
                                    "    }\n"
                                    "}";
        QCOMPARE(read_all(path), expected);
        const Json loaded = ConfigHandler::load_json(path);
        QCOMPARE(QString::fromStdString(loaded.dump()),
                 QString::fromStdString(ConfigHandler::factory_document().dump()));
    }

    void existingPolicyFileIsLeftAsTheUserMadeIt()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("default_config.json");
        QVERIFY(ConfigHandler::ensure_default_exists(path).first);
        write_file(path, "{\"AppBlock\": {\"chess.exe\": true}}");
        const auto [created, returned] = ConfigHandler::ensure_default_exists(path);
        QVERIFY(!created);
        QCOMPARE(returned, path);
        QCOMPARE(read_all(path), QByteArray("{\"AppBlock\": {\"chess.exe\": true}}"));
    }

    void policyFileThatCannotBeCreatedFails()
    {
        QTemporaryDir tmp;
        write_file(tmp.filePath("blocker"), "a file, not a folder");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ConfigHandler::ensure_default_exists(
                                                         tmp.filePath("blocker/config/default_config.json")));
    }

    void loadJsonLeavesFailuresToTheCaller()
    {
        QTemporaryDir tmp;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ConfigHandler::load_json(tmp.filePath("missing.json")));
        write_file(tmp.filePath("broken.json"), "{\"AppBlock\": ");
        QVERIFY_THROWS_EXCEPTION(protocol::InvalidMessageError, ConfigHandler::load_json(tmp.filePath("broken.json")));
        write_file(tmp.filePath("umlaut.json"), "{\"Raum\": \"B\xC3\xBC"
                                                "ro\"}");
        QCOMPARE(ConfigHandler::load_json(tmp.filePath("umlaut.json")).value("Raum", ""), std::string("B\xC3\xBCro"));
    }

    void versionComesFromTheFirstFileWithText_data()
    {
        QTest::addColumn<QByteArray>("runtime_text"); // "-" for no file
        QTest::addColumn<QByteArray>("project_text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runtime-root-first") << QByteArray("2.4.1\n") << QByteArray("1.0.0") << "2.4.1";
        QTest::newRow("blank-file-skipped") << QByteArray("  \n\t ") << QByteArray(" 1.0.0 \r\n") << "1.0.0";
        QTest::newRow("missing-file-skipped") << QByteArray("-") << QByteArray("3.0") << "3.0";
        QTest::newRow("none-anywhere") << QByteArray("-") << QByteArray("-") << "dev";
        QTest::newRow("all-blank") << QByteArray("\n") << QByteArray("") << "dev";
        QTest::newRow("utf8-text") << QByteArray("1.0-\xCE\xB2") << QByteArray("-")
                                   << QString::fromUtf8("1.0-\xCE\xB2");
    }
    void versionComesFromTheFirstFileWithText()
    {
        QFETCH(QByteArray, runtime_text);
        QFETCH(QByteArray, project_text);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString runtime = tmp.filePath("runtime");
        const QString project = tmp.filePath("project");
        QDir().mkpath(runtime);
        QDir().mkpath(project);
        if (runtime_text != "-")
            write_file(runtime + "/VERSION", runtime_text);
        if (project_text != "-")
            write_file(project + "/VERSION", project_text);
        QCOMPARE(load_project_version("dev", project, runtime), expected);
    }

    void versionFallsBackToTheGivenDefault()
    {
        QTemporaryDir tmp;
        QCOMPARE(load_project_version("0.0-unknown", tmp.path(), tmp.path()), QString("0.0-unknown"));
    }
};

QTEST_GUILESS_MAIN(TestMonitorFolders)
#include "tst_monitor_folders.moc"
