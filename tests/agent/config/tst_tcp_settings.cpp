#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "agent/config/provisioning.h"
#include "agent/config/tcp_settings.h"
#include "config_test_support.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::test;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(std::string)

namespace {

Json parse(const char* text)
{
    return tarnwick::protocol::parse_json_text(text);
}

QByteArray text_of(const Json& value)
{
    return QByteArray::fromStdString(tarnwick::protocol::to_wire_text(value));
}

std::chrono::system_clock::time_point fixed_time()
{
    // 2026-03-15 08:14:29 UTC
    return std::chrono::system_clock::time_point(std::chrono::seconds(1773562469));
}

} // namespace

class TcpSettingsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    void set_env(const char* name, const std::optional<QByteArray>& value)
    {
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        set_env("PROGRAMDATA", dir_->path().toUtf8());
        set_env("HOME", dir_->filePath("home").toUtf8());
        for (const char* name :
             {"TARNWICK_TCP_SERVER", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT", "TARNWICK_TCP_AUTH_TOKEN"})
            set_env(name, std::nullopt);
    }

    void cleanup()
    {
        // Restore in reverse order, so a variable set twice gets its first value back.
        while (!env_.empty())
            env_.pop_back();
        dir_.reset();
    }

    void validPort_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("number") << QByteArray("8080") << 8080;
        QTest::newRow("lowest") << QByteArray("1") << 1;
        QTest::newRow("highest") << QByteArray("65535") << 65535;
        QTest::newRow("zero") << QByteArray("0") << 77;
        QTest::newRow("above-range") << QByteArray("65536") << 77;
        QTest::newRow("negative") << QByteArray("-5") << 77;
        QTest::newRow("float-truncated") << QByteArray("9001.9") << 9001;
        QTest::newRow("negative-float-truncated-toward-zero") << QByteArray("-0.5") << 77;
        QTest::newRow("text") << QByteArray("\"9100\"") << 9100;
        QTest::newRow("text-with-blanks") << QByteArray("\"  9100 \"") << 9100;
        QTest::newRow("text-with-plus") << QByteArray("\"+9100\"") << 9100;
        QTest::newRow("text-word") << QByteArray("\"nine\"") << 77;
        QTest::newRow("text-float") << QByteArray("\"9001.0\"") << 77;
        QTest::newRow("text-empty") << QByteArray("\"\"") << 77;
        QTest::newRow("text-huge") << QByteArray("\"99999999999999999999999\"") << 77;
        QTest::newRow("null") << QByteArray("null") << 77;
        QTest::newRow("list") << QByteArray("[9001]") << 77;
        QTest::newRow("huge-float") << QByteArray("1e300") << 77;
    }
    void validPort()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        QCOMPARE(valid_port(parse(value.constData()), 77), expected);
    }

    void validInteger_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("negative-allowed") << QByteArray("-12") << qint64(-12);
        QTest::newRow("beyond-port-range") << QByteArray("70000") << qint64(70000);
        QTest::newRow("text") << QByteArray("\" -3 \"") << qint64(-3);
        QTest::newRow("float") << QByteArray("-2.7") << qint64(-2);
        QTest::newRow("word") << QByteArray("\"first\"") << qint64(5);
        QTest::newRow("null") << QByteArray("null") << qint64(5);
    }
    void validInteger()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        QCOMPARE(valid_integer(parse(value.constData()), 5), expected);
    }

    void normalizeMonitors_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("third-entry-host-only")
            << QByteArray(R"({"server_port":9100,"auth_token":"tok","monitors":[{"host":"a"},{"host":"b"},)"
                          R"({"host":"  10.0.0.5  "}]})")
            << QByteArray(R"([{"id":"monitor-1","name":"a","host":"a","port":9100,"auth_token":"tok","priority":1},)"
                          R"({"id":"monitor-2","name":"b","host":"b","port":9100,"auth_token":"tok","priority":2},)"
                          R"({"id":"monitor-3","name":"10.0.0.5","host":"10.0.0.5","port":9100,)"
                          R"("auth_token":"tok","priority":3}])");
        QTest::newRow("server-host-and-text-port")
            << QByteArray(R"({"monitors":[{"server_host":"mon","server_port":"9200"}]})")
            << QByteArray(R"([{"id":"monitor-1","name":"mon","host":"mon","port":9200,"auth_token":"",)"
                          R"("priority":1}])");
        QTest::newRow("port-out-of-range-takes-settings-port")
            << QByteArray(R"({"server_port":9300,"monitors":[{"host":"m","port":70000}]})")
            << QByteArray(R"([{"id":"monitor-1","name":"m","host":"m","port":9300,"auth_token":"","priority":1}])");
        QTest::newRow("zero-port-falls-to-server-port")
            << QByteArray(R"({"monitors":[{"host":"m","port":0,"server_port":9400}]})")
            << QByteArray(R"([{"id":"monitor-1","name":"m","host":"m","port":9400,"auth_token":"","priority":1}])");
        QTest::newRow("id-name-token-priority-from-entry")
            << QByteArray(R"({"auth_token":"shared","monitors":[{"host":"h","id":"lab","auth_token":"own",)"
                          R"("priority":"7"},{"host":"g","name":"Front"}]})")
            << QByteArray(R"([{"id":"Front","name":"Front","host":"g","port":9001,"auth_token":"shared",)"
                          R"("priority":2},{"id":"lab","name":"lab","host":"h","port":9001,"auth_token":"own",)"
                          R"("priority":7}])");
        QTest::newRow("skipped-entries-keep-their-position")
            << QByteArray(R"({"monitors":["text",{"port":9001},{"host":"   "},{"host":"x"}]})")
            << QByteArray(R"([{"id":"monitor-4","name":"x","host":"x","port":9001,"auth_token":"","priority":4}])");
        QTest::newRow("monitors-not-a-list") << QByteArray(R"({"monitors":{"host":"x"}})") << QByteArray("[]");
        QTest::newRow("legacy-first-among-priority-0-or-more-after-other-zeros")
            << QByteArray(R"({"server_host":"old","server_port":9500,"auth_token":"t","monitors":[)"
                          R"({"host":"b","priority":1},{"host":"a","priority":0}]})")
            << QByteArray(R"([{"id":"monitor-2","name":"a","host":"a","port":9500,"auth_token":"t","priority":0},)"
                          R"({"id":"legacy-primary","name":"old","host":"old","port":9500,"auth_token":"t",)"
                          R"("priority":0},)"
                          R"({"id":"monitor-1","name":"b","host":"b","port":9500,"auth_token":"t","priority":1}])");
        QTest::newRow("legacy-not-added-for-exact-host")
            << QByteArray(R"({"server_host":"Mon","monitors":[{"host":"Mon"}]})")
            << QByteArray(R"([{"id":"monitor-1","name":"Mon","host":"Mon","port":9001,"auth_token":"",)"
                          R"("priority":1}])");
        QTest::newRow("legacy-added-when-host-differs-in-case")
            << QByteArray(R"({"server_host":"Mon","monitors":[{"host":"mon"}]})")
            << QByteArray(R"([{"id":"legacy-primary","name":"Mon","host":"Mon","port":9001,"auth_token":"",)"
                          R"("priority":0},)"
                          R"({"id":"monitor-1","name":"mon","host":"mon","port":9001,"auth_token":"","priority":1}])");
    }
    void normalizeMonitors()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, expected);
        QCOMPARE(text_of(normalize_monitors(parse(settings.constData()))), text_of(parse(expected.constData())));
    }

    void loadLaysFileOverDefaultsAndKeepsUnknownKeys()
    {
        QVERIFY(write_file(path("tcp_settings.json"),
                           R"({"server_port":"9100","extra":{"kept":true},"auth_token":null,)"
                           R"("server_host":"  mon.lab  ","monitors":[{"host":"a"}],"listen_host":"   ",)"
                           R"("device_id":"  dev-1  "})"));
        Json s = load_tcp_settings(fs_path(path("tcp_settings.json")));
        QCOMPARE(text_of(s),
                 text_of(parse(R"({"server_host":"mon.lab","server_port":9100,"discovery_port":9002,)"
                               R"("auth_token":"","monitors":[)"
                               R"({"id":"legacy-primary","name":"mon.lab","host":"mon.lab","port":9100,)"
                               R"("auth_token":"","priority":0},)"
                               R"({"id":"monitor-1","name":"a","host":"a","port":9100,"auth_token":"",)"
                               R"("priority":1}],"connection_mode":"listen","listen_host":"","device_id":"dev-1",)"
                               R"("extra":{"kept":true}})")));
        // An identity from the settings is used as it is: nothing is written beside the file.
        QVERIFY(!QFile::exists(path("device_id.txt")));
    }

    void loadAppliesEnvironment_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray file = R"({"server_host":"file","server_port":9100,"discovery_port":9200,"auth_token":"f"})";
        QTest::newRow("server-stripped") << file << QByteArray("TARNWICK_TCP_SERVER")
                                         << std::optional<QByteArray>(" env-host ") << QByteArray("server_host")
                                         << QByteArray("\"env-host\"");
        QTest::newRow("server-empty-ignored")
            << file << QByteArray("TARNWICK_TCP_SERVER") << std::optional<QByteArray>("") << QByteArray("server_host")
            << QByteArray("\"file\"");
        QTest::newRow("port") << file << QByteArray("TARNWICK_TCP_PORT") << std::optional<QByteArray>(" 9300 ")
                              << QByteArray("server_port") << QByteArray("9300");
        QTest::newRow("port-word-gives-default")
            << file << QByteArray("TARNWICK_TCP_PORT") << std::optional<QByteArray>("ninety")
            << QByteArray("server_port") << QByteArray("9001");
        QTest::newRow("port-out-of-range-gives-default")
            << file << QByteArray("TARNWICK_TCP_PORT") << std::optional<QByteArray>("65536")
            << QByteArray("server_port") << QByteArray("9001");
        QTest::newRow("port-empty-ignored") << file << QByteArray("TARNWICK_TCP_PORT") << std::optional<QByteArray>("")
                                            << QByteArray("server_port") << QByteArray("9100");
        QTest::newRow("discovery-port") << file << QByteArray("TARNWICK_TCP_DISCOVERY_PORT")
                                        << std::optional<QByteArray>("9400") << QByteArray("discovery_port")
                                        << QByteArray("9400");
        QTest::newRow("discovery-port-word")
            << file << QByteArray("TARNWICK_TCP_DISCOVERY_PORT") << std::optional<QByteArray>("x")
            << QByteArray("discovery_port") << QByteArray("9002");
        QTest::newRow("token-unchanged") << file << QByteArray("TARNWICK_TCP_AUTH_TOKEN")
                                         << std::optional<QByteArray>(" secret ") << QByteArray("auth_token")
                                         << QByteArray("\" secret \"");
        QTest::newRow("file-port-word-gives-default")
            << QByteArray(R"({"server_port":"nine thousand"})") << QByteArray("TARNWICK_TCP_SERVER")
            << std::optional<QByteArray>() << QByteArray("server_port") << QByteArray("9001");
        QTest::newRow("env-port-reaches-monitor-entries")
            << QByteArray(R"({"monitors":[{"host":"m"}]})") << QByteArray("TARNWICK_TCP_PORT")
            << std::optional<QByteArray>("9600") << QByteArray("monitors")
            << QByteArray(R"([{"id":"monitor-1","name":"m","host":"m","port":9600,"auth_token":"","priority":1}])");
    }
    void loadAppliesEnvironment()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, variable);
        QFETCH(std::optional<QByteArray>, value);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        QVERIFY(write_file(path("tcp_settings.json"), file));
        ScopedEnv env(variable.constData(), value);
        Json s = load_tcp_settings(fs_path(path("tcp_settings.json")));
        QCOMPARE(text_of(s[key.toStdString()]), text_of(parse(expected.constData())));
    }

    void connectionMode_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connect-capitals-blanks") << QByteArray("\"  CONNECT \"") << "connect";
        QTest::newRow("listen") << QByteArray("\"listen\"") << "listen";
        QTest::newRow("other-word") << QByteArray("\"server\"") << "listen";
        QTest::newRow("empty") << QByteArray("\"\"") << "listen";
        QTest::newRow("null") << QByteArray("null") << "listen";
        QTest::newRow("number") << QByteArray("1") << "listen";
    }
    void connectionMode()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QVERIFY(write_file(path("tcp_settings.json"), "{\"connection_mode\":" + value + "}"));
        Json s = load_tcp_settings(fs_path(path("tcp_settings.json")));
        QCOMPARE(QString::fromStdString(s["connection_mode"].get<std::string>()), expected);
    }

    void badSettingsFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("not-json") << QByteArray("server_port = 9001");
        QTest::newRow("byte-order-mark") << QByteArray("\xEF\xBB\xBF{\"server_port\": 9100}");
        QTest::newRow("invalid-utf8") << QByteArray("{\"server_host\": \"\xFF\xFE\"}");
        QTest::newRow("number") << QByteArray("9001");
        QTest::newRow("empty") << QByteArray("");
    }
    void badSettingsFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        const QString file = path("tcp_settings.json");
        QVERIFY(write_file(file, content));
        QVERIFY(write_file(file + ".bad-20260315T081429Z", "older"));
        QCOMPARE(text_of(read_settings_file(fs_path(file), fixed_time())), QByteArray("{}"));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(read_file(file + ".bad-20260315T081429Z"), content);
    }

    void loadWithBadFileRunsOnDefaults()
    {
        const QString file = path("tcp_settings.json");
        QVERIFY(write_file(file, "[\"listen\"]"));
        Json s = load_tcp_settings(fs_path(file));
        QCOMPARE(s["server_port"].get<int>(), 9001);
        QCOMPARE(s["connection_mode"].get<std::string>(), std::string("listen"));
        QVERIFY(!QFile::exists(file));
        const QStringList moved = QDir(dir_->path()).entryList({"tcp_settings.json.bad-*"});
        QCOMPARE(moved.size(), 1);
        QVERIFY(QRegularExpression("^tcp_settings\\.json\\.bad-\\d{8}T\\d{6}Z$").match(moved.first()).hasMatch());
    }

    void dataFolderFollowsProgramData_data()
    {
        QTest::addColumn<bool>("program_data_set");
        QTest::newRow("program-data") << true;
        QTest::newRow("program-data-empty-uses-home") << false;
    }
    void dataFolderFollowsProgramData()
    {
        QFETCH(bool, program_data_set);
        ScopedEnv env("PROGRAMDATA", program_data_set ? std::optional<QByteArray>(path("pd").toUtf8())
                                                      : std::optional<QByteArray>(""));
        const QString root = program_data_set ? path("pd") : path("home") + "/AppData/Roaming";
        QCOMPARE(q_path(agent_data_path()), root + "/Morv Tech/Tarnwick TCP/agent");
        QCOMPARE(q_path(runtime_tcp_settings_path()), root + "/Morv Tech/Tarnwick TCP/agent/config/tcp_settings.json");
        QVERIFY(!QFile::exists(root));
    }

    void installedLayoutSeedsSettingsFileWithProvisionedToken()
    {
        const QString config = config_dir_under(dir_->path());
        QVERIFY(write_file(config + "/provisioning.json", R"({"auth_token": "lab-token"})"));
        const fs::path file = tcp_settings_path(std::nullopt, SettingsLayout::Installed);
        QCOMPARE(q_path(file), config + "/tcp_settings.json");
        QCOMPARE(read_file(config + "/tcp_settings.json"), QByteArray("{\n"
                                                                      "  \"server_host\": \"\",\n"
                                                                      "  \"server_port\": 9001,\n"
                                                                      "  \"discovery_port\": 9002,\n"
                                                                      "  \"auth_token\": \"lab-token\",\n"
                                                                      "  \"monitors\": [],\n"
                                                                      "  \"connection_mode\": \"listen\",\n"
                                                                      "  \"listen_host\": \"0.0.0.0\",\n"
                                                                      "  \"device_id\": \"\"\n"
                                                                      "}\n"));
        // An existing file is never seeded again.
        QVERIFY(write_file(config + "/tcp_settings.json", R"({"server_port": 9700})"));
        Json s = load_tcp_settings(std::nullopt, SettingsLayout::Installed);
        QCOMPARE(s["server_port"].get<int>(), 9700);
        QCOMPARE(s["auth_token"].get<std::string>(), std::string("lab-token"));
        QVERIFY(QFile::exists(config + "/device_id.txt"));
    }

    void developmentLayoutNeverCreatesItsFile()
    {
        const fs::path file = tcp_settings_path(std::nullopt, SettingsLayout::Development);
        QCOMPARE(file.filename().string(), std::string("tcp_settings.json"));
        QCOMPARE(file, development_tcp_settings_path());
        QVERIFY(!QFile::exists(config_dir_under(dir_->path())));
    }

    void explicitPathIsUsedUnchanged()
    {
        const fs::path file = tcp_settings_path(fs_path(path("elsewhere/mine.json")), SettingsLayout::Installed);
        QCOMPARE(q_path(file), path("elsewhere/mine.json"));
        QVERIFY(!QFile::exists(path("elsewhere")));
    }

    void seedingIntoUnwritableFolderRaises()
    {
        QVERIFY(write_file(path("blocker"), "a file where a folder must go"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, seed_tcp_settings(fs_path(path("blocker/config/t.json"))));
        QVERIFY(write_file(path("root-file"), "x"));
        ScopedEnv env("PROGRAMDATA", path("root-file").toUtf8());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, load_tcp_settings(std::nullopt, SettingsLayout::Installed));
    }

    void provisioningSuppliesDefaultToken_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("token");
        QTest::newRow("token") << QByteArray(R"({"auth_token": "lab-token", "password_salt": "s"})") << "lab-token";
        QTest::newRow("not-json") << QByteArray("auth_token=lab-token") << "";
        QTest::newRow("not-object") << QByteArray(R"(["lab-token"])") << "";
        QTest::newRow("token-as-number") << QByteArray(R"({"auth_token": 480213})") << "480213";
        QTest::newRow("token-as-negative-number") << QByteArray(R"({"auth_token": -7})") << "-7";
    }
    void provisioningSuppliesDefaultToken()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, token);
        QVERIFY(write_file(config_dir_under(dir_->path()) + "/provisioning.json", content));
        Json s = load_tcp_settings(fs_path(path("tcp_settings.json")));
        QCOMPARE(QString::fromStdString(s["auth_token"].get<std::string>()), token);
        // The installer's file is left as it is.
        QCOMPARE(read_file(config_dir_under(dir_->path()) + "/provisioning.json"), content);
    }

    // A token neither text nor a number is no token the installer can have meant: the settings are
    // not loaded, and the error names the file and the type.
    void provisionedTokenOfAnotherTypeRefusesTheSettings_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("type");
        QTest::newRow("boolean") << QByteArray(R"({"auth_token": true})") << "boolean";
        QTest::newRow("null") << QByteArray(R"({"auth_token": null})") << "null";
        QTest::newRow("list") << QByteArray(R"({"auth_token": ["lab-token"]})") << "array";
        QTest::newRow("object") << QByteArray(R"({"auth_token": {"value": "lab-token"}})") << "object";
    }
    void provisionedTokenOfAnotherTypeRefusesTheSettings()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, type);
        const QString file = config_dir_under(dir_->path()) + "/provisioning.json";
        QVERIFY(write_file(file, content));
        QVERIFY(write_file(path("tcp_settings.json"), R"({"auth_token": "from-settings"})"));
        std::string error;
        try {
            load_tcp_settings(fs_path(path("tcp_settings.json")));
        } catch (const ProvisioningError& e) {
            error = e.what();
        }
        QCOMPARE(QString::fromStdString(error),
                 "auth_token in " + q_path(default_provisioning_path()) + " must be text, not " + type);
        QCOMPARE(QFileInfo(q_path(default_provisioning_path())).canonicalFilePath(),
                 QFileInfo(file).canonicalFilePath());
    }

    void noProvisioningMeansNoToken()
    {
        Json s = load_tcp_settings(fs_path(path("tcp_settings.json")));
        QCOMPARE(s["auth_token"].get<std::string>(), std::string());
        QCOMPARE(load_provisioning().password_salt, std::string());
    }

    void deviceIdentity_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("existing");
        QTest::addColumn<bool>("kept");
        QTest::newRow("missing-is-created") << std::optional<QByteArray>() << false;
        QTest::newRow("empty-is-overwritten") << std::optional<QByteArray>("") << false;
        QTest::newRow("blank-is-overwritten") << std::optional<QByteArray>("  \n") << false;
        QTest::newRow("stored-is-read-stripped") << std::optional<QByteArray>("  device-abc \n") << true;
    }
    void deviceIdentity()
    {
        QFETCH(std::optional<QByteArray>, existing);
        QFETCH(bool, kept);
        const QString file = path("cfg/device_id.txt");
        if (existing)
            QVERIFY(write_file(file, *existing));
        const std::string id = load_or_create_device_id(fs_path(file));
        if (kept) {
            QCOMPARE(id, std::string("device-abc"));
            QCOMPARE(read_file(file), *existing);
            return;
        }
        QVERIFY(QRegularExpression("^device-[0-9a-f]{32}$").match(QString::fromStdString(id)).hasMatch());
        QCOMPARE(read_file(file), QByteArray::fromStdString(id + "\n"));
        // The identity is stable from then on.
        QCOMPARE(load_or_create_device_id(fs_path(file)), id);
    }

    void deviceIdentityIsDerivedWhenItCannotBeStored_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("not-utf8") << "not-utf8";
        QTest::newRow("folder-unwritable") << "blocked";
        QTest::newRow("path-is-a-folder") << "folder";
    }
    void deviceIdentityIsDerivedWhenItCannotBeStored()
    {
        QFETCH(QString, setup);
        ScopedEnv computer("COMPUTERNAME", QByteArray("LAB-PC-07"));
        QString file = path("device_id.txt");
        if (setup == "not-utf8") {
            QVERIFY(write_file(file, "device-\xFF\xFE"));
        } else if (setup == "blocked") {
            QVERIFY(write_file(path("blocker"), "x"));
            file = path("blocker/device_id.txt");
        } else {
            QVERIFY(QDir().mkpath(file));
        }
        const std::string id = load_or_create_device_id(fs_path(file));
        QCOMPARE(id, derived_device_id());
        QVERIFY(QRegularExpression("^device-[0-9a-f]{32}$").match(QString::fromStdString(id)).hasMatch());
        if (setup == "not-utf8")
            QCOMPARE(read_file(file), QByteArray("device-\xFF\xFE"));
    }

    void derivedIdentityIsNameBasedUuid_data()
    {
        QTest::addColumn<std::string>("computer");
        QTest::addColumn<quint64>("node");
        QTest::addColumn<std::string>("expected");
        // uuid5(NAMESPACE_DNS, "LAB-PC-07-73588229205") for the address 00:11:22:33:44:55.
        QTest::newRow("lab-pc") << std::string("LAB-PC-07") << quint64(0x001122334455)
                                << std::string("device-a98b30d13b3756d8bd46b9ffb34d53b2");
    }
    void derivedIdentityIsNameBasedUuid()
    {
        QFETCH(std::string, computer);
        QFETCH(quint64, node);
        QFETCH(std::string, expected);
        QCOMPARE(derive_device_id(computer, node), expected);
    }

    void derivedIdentityNamesTheComputer()
    {
        ScopedEnv computer("COMPUTERNAME", std::nullopt);
        ScopedEnv host("HOSTNAME", QByteArray("lab-host"));
        const std::string from_hostname = derived_device_id();
        QCOMPARE(derived_device_id(), from_hostname);
        ScopedEnv computer2("COMPUTERNAME", QByteArray("lab-host"));
        QCOMPARE(derived_device_id(), from_hostname);
        ScopedEnv computer3("COMPUTERNAME", QByteArray("other"));
        QVERIFY(derived_device_id() != from_hostname);
    }

    void emptyDeviceIdInSettingsUsesIdentityFileBeside()
    {
        QVERIFY(write_file(path("s/tcp_settings.json"), R"({"device_id": "   "})"));
        QVERIFY(write_file(path("s/device_id.txt"), "device-from-file\n"));
        Json s = load_tcp_settings(fs_path(path("s/tcp_settings.json")));
        QCOMPARE(s["device_id"].get<std::string>(), std::string("device-from-file"));
    }
};

QTEST_GUILESS_MAIN(TcpSettingsTest)
#include "tst_tcp_settings.moc"
