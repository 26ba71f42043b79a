#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "platform/socket.h"
#include "protocol/json_text.h"
#include "server/config/folders.h"
#include "server/config/monitor_store.h"
#include "server/config/tcp_settings.h"
#include "tests/server/config/test_support.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::FakeSecretStore;
using tarnwick::test::ScopedEnv;

namespace {

const char* const SETTINGS_VARIABLES[] = {"TARNWICK_TCP_HOST",           "TARNWICK_TCP_PORT",
                                          "TARNWICK_TCP_DISCOVERY_PORT", "TARNWICK_TCP_AUTH_TOKEN",
                                          "TARNWICK_MONITOR_ID",         "TARNWICK_MONITOR_NAME"};

QString text(const Json& v)
{
    return QString::fromStdString(protocol::to_wire_text(v));
}

QStringList tcp_rows(const QString& db_path)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT key || '=' || value FROM tcp_config ORDER BY key");
    QStringList out;
    while (q.executeStep())
        out << QString::fromStdString(q.getColumn(0).getString());
    return out;
}

} // namespace

class TestMonitorTcpSettings : public QObject {
    Q_OBJECT

    QTemporaryDir settings_home_;
    std::unique_ptr<QTemporaryDir> tmp_;
    std::shared_ptr<FakeSecretStore> secrets_;
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;

    QString db() const { return tmp_->filePath("monitor.db"); }
    MonitorStore store() const
    {
        return MonitorStore(db(), true, CredentialProtector(secrets_), tmp_->filePath("none/tcp_settings.json"));
    }

private slots:
    void initTestCase() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_home_.path()); }

    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        secrets_ = std::make_shared<FakeSecretStore>();
        // Every test starts from an environment without the console's variables; each is put
        // back as it was afterwards.
        for (const char* name : SETTINGS_VARIABLES)
            cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    void cleanup() { cleared_.clear(); }

    void firstLoadMintsAndKeepsTheMonitorId()
    {
        MonitorStore s = store();
        const Json first = load_tcp_settings(s);
        const std::string id = first.value("monitor_id", "");
        QVERIFY2(QRegularExpression("^monitor-[0-9a-f]{12}$").match(QString::fromStdString(id)).hasMatch(), id.c_str());
        QCOMPARE(text(first), QString(R"({"host":"0.0.0.0","port":9001,"discovery_port":9002,"auth_token":"",)"
                                      R"("monitor_id":")" +
                                      QString::fromStdString(id) + R"(","monitor_name":"Tarnwick Monitor TCP - )" +
                                      QString::fromStdString(platform::host_name()) + R"("})"));
        QCOMPARE(default_monitor_name(), "Tarnwick Monitor TCP - " + QString::fromStdString(platform::host_name()));
        // The whole record was stored with the id, so a second load (another store) agrees.
        QVERIFY(tcp_rows(db()).contains("monitor_id=" + QString::fromStdString(id)));
        MonitorStore other = store();
        QCOMPARE(load_tcp_settings(other).value("monitor_id", ""), id);
        QCOMPARE(load_tcp_settings(s).value("monitor_id", ""), id);
    }

    void environmentOverridesTheStore_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // wire text of the loaded value

        QTest::newRow("port") << QByteArray("TARNWICK_TCP_PORT") << QByteArray("9100") << "port"
                              << "9100";
        QTest::newRow("port-with-blanks") << QByteArray("TARNWICK_TCP_PORT") << QByteArray(" 9100 ") << "port"
                                          << "9100";
        QTest::newRow("port-empty-ignored") << QByteArray("TARNWICK_TCP_PORT") << QByteArray("") << "port"
                                            << "9050";
        QTest::newRow("discovery-port") << QByteArray("TARNWICK_TCP_DISCOVERY_PORT") << QByteArray("9400")
                                        << "discovery_port"
                                        << "9400";
        QTest::newRow("host-trimmed") << QByteArray("TARNWICK_TCP_HOST") << QByteArray("  10.1.2.3 \t") << "host"
                                      << "\"10.1.2.3\"";
        QTest::newRow("host-empty-ignored") << QByteArray("TARNWICK_TCP_HOST") << QByteArray("") << "host"
                                            << "\"10.0.0.8\"";
        QTest::newRow("token-unchanged") << QByteArray("TARNWICK_TCP_AUTH_TOKEN") << QByteArray(" env token ")
                                         << "auth_token"
                                         << "\" env token \"";
        QTest::newRow("monitor-id-trimmed")
            << QByteArray("TARNWICK_MONITOR_ID") << QByteArray(" monitor-abc ") << "monitor_id"
            << "\"monitor-abc\"";
        QTest::newRow("monitor-name-trimmed")
            << QByteArray("TARNWICK_MONITOR_NAME") << QByteArray(" Room 4 ") << "monitor_name"
            << "\"Room 4\"";
        QTest::newRow("monitor-name-blank-gives-default")
            << QByteArray("TARNWICK_MONITOR_NAME") << QByteArray("   ") << "monitor_name"
            << "\"Tarnwick Monitor TCP - " + QString::fromStdString(platform::host_name()) + "\"";
    }
    void environmentOverridesTheStore()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        MonitorStore s = store();
        save_tcp_settings(Json{{"host", "10.0.0.8"}, {"port", 9050}, {"monitor_id", "monitor-000000000001"}}, s);
        ScopedEnv env(variable.constData(), value);
        const Json loaded = load_tcp_settings(s);
        QCOMPARE(text(loaded.at(key.toStdString())), expected);
    }

    void environmentGoesIntoTheRecordStoredWithANewId()
    {
        ScopedEnv port("TARNWICK_TCP_PORT", QByteArray("9111"));
        ScopedEnv token("TARNWICK_TCP_AUTH_TOKEN", QByteArray("env-token"));
        MonitorStore s = store();
        load_tcp_settings(s);
        QVERIFY(tcp_rows(db()).contains("port=9111"));
        QCOMPARE(s.load_tcp_config(Json::object()).value("auth_token", ""), std::string("env-token"));
    }

    void hostNormalisation_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("packaged");
        QTest::addColumn<QString>("development");
        QTest::newRow("empty") << ""
                               << "0.0.0.0"
                               << "0.0.0.0";
        QTest::newRow("blanks") << "   "
                                << "0.0.0.0"
                                << "0.0.0.0";
        QTest::newRow("address-trimmed") << " 10.1.2.3 "
                                         << "10.1.2.3"
                                         << "10.1.2.3";
        QTest::newRow("loopback-v4") << "127.0.0.1"
                                     << "0.0.0.0"
                                     << "127.0.0.1";
        QTest::newRow("localhost-mixed-case") << "LocalHost"
                                              << "0.0.0.0"
                                              << "LocalHost";
        QTest::newRow("localhost-padded") << " localhost\n"
                                          << "0.0.0.0"
                                          << "localhost";
        QTest::newRow("loopback-v6") << "::1"
                                     << "0.0.0.0"
                                     << "::1";
        QTest::newRow("other-loopback-kept") << "127.0.0.2"
                                             << "127.0.0.2"
                                             << "127.0.0.2";
        QTest::newRow("name") << "lab-server"
                              << "lab-server"
                              << "lab-server";
    }
    void hostNormalisation()
    {
        QFETCH(QString, host);
        QFETCH(QString, packaged);
        QFETCH(QString, development);
        QCOMPARE(normalize_host(host, true), packaged);
        QCOMPARE(normalize_host(host, false), development);
        QCOMPARE(normalize_host(host), packaged_runtime() ? packaged : development);
    }

    void storedLoopbackHostFollowsTheBuild()
    {
        MonitorStore s = store();
        s.save_tcp_config(Json{{"host", "LocalHost"}});
        QCOMPARE(QString::fromStdString(load_tcp_settings(s).value("host", "")),
                 packaged_runtime() ? QString("0.0.0.0") : QString("LocalHost"));
    }

    void saveNormalisesAndKeepsExtraKeys()
    {
        MonitorStore s = store();
        const Json saved = save_tcp_settings(Json{{"port", "9005"}}, s);
        QCOMPARE(saved.at("port"), Json(9005));
        QCOMPARE(saved.at("discovery_port"), Json(9002));
        QCOMPARE(saved.at("host"), Json("0.0.0.0"));
        QCOMPARE(saved.at("auth_token"), Json(""));
        QVERIFY(QRegularExpression("^monitor-[0-9a-f]{12}$")
                    .match(QString::fromStdString(saved.value("monitor_id", "")))
                    .hasMatch());
        QCOMPARE(QString::fromStdString(saved.value("monitor_name", "")), default_monitor_name());

        const Json with_extra = save_tcp_settings(Json{{"monitor_id", " monitor-aaaaaaaaaaaa "},
                                                       {"monitor_name", " Lab 2 "},
                                                       {"scan_timeout_ms", 800},
                                                       {"agent_port", 9001}},
                                                  s);
        QCOMPARE(with_extra.at("scan_timeout_ms"), Json(800));
        QCOMPARE(with_extra.at("monitor_id"), Json("monitor-aaaaaaaaaaaa"));
        const Json loaded = load_tcp_settings(s);
        QCOMPARE(loaded.at("scan_timeout_ms"), Json("800"));
        QCOMPARE(loaded.at("agent_port"), Json("9001"));
        QCOMPARE(loaded.at("port"), Json(9001));
        QCOMPARE(loaded.at("monitor_name"), Json("Lab 2"));
    }

    void emptyTokenKeepsTheStoredOne()
    {
        MonitorStore s = store();
        save_tcp_settings(Json{{"auth_token", "lab-token-secret"}}, s);
        save_tcp_settings(Json{{"auth_token", ""}, {"port", 9001}}, s);
        QCOMPARE(load_tcp_settings(s).at("auth_token"), Json("lab-token-secret"));
    }

    void badPortsFailAndStoreNothing_data()
    {
        QTest::addColumn<QString>("record"); // JSON text given to the save
        QTest::newRow("word") << R"({"port": "abc"})";
        QTest::newRow("fraction-text") << R"({"port": "9001.5"})";
        QTest::newRow("fraction") << R"({"discovery_port": 9002.5})";
        QTest::newRow("too-large") << R"({"port": 65536})";
        QTest::newRow("negative") << R"({"discovery_port": "-1"})";
        QTest::newRow("boolean") << R"({"port": true})";
        QTest::newRow("list") << R"({"port": [9001]})";
    }
    void badPortsFailAndStoreNothing()
    {
        QFETCH(QString, record);
        MonitorStore s = store();
        Json given = protocol::parse_json_text(record.toStdString());
        given["auth_token"] = "never-in-an-error";
        given["host"] = "10.2.2.2";
        try {
            save_tcp_settings(given, s);
            QFAIL("the save went through");
        } catch (const SettingsError& e) {
            QVERIFY(!QString(e.what()).contains("never-in-an-error"));
        }
        QCOMPARE(tcp_rows(db()), QStringList());
        QVERIFY(!s.load_tcp_config(Json::object()).contains("auth_token"));
    }

    void portsAtTheEdgesAreAccepted()
    {
        MonitorStore s = store();
        const Json saved = save_tcp_settings(Json{{"port", "0"}, {"discovery_port", 65535}}, s);
        QCOMPARE(saved.at("port"), Json(0));
        QCOMPARE(saved.at("discovery_port"), Json(65535));
    }

    void badPortFromStoreOrEnvironmentFailsTheLoad()
    {
        MonitorStore s = store();
        s.save_tcp_config(Json{{"port", "nine"}});
        QVERIFY_THROWS_EXCEPTION(SettingsError, load_tcp_settings(s));
        s.save_tcp_config(Json{{"port", "9001"}});
        ScopedEnv env("TARNWICK_TCP_DISCOVERY_PORT", QByteArray("99999"));
        QVERIFY_THROWS_EXCEPTION(SettingsError, load_tcp_settings(s));
    }

    void defaultPlaceFollowsTheDataFolder()
    {
        ScopedEnv data("XDG_DATA_HOME", tmp_->filePath("data").toUtf8());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt); // no secret store: the token stays out
        ScopedEnv runtime("XDG_RUNTIME_DIR", tmp_->filePath("run").toUtf8());
        const Json saved = save_tcp_settings(Json{{"port", 9123}});
        const QString expected_db = tmp_->filePath("data") + "/Morv Tech/Tarnwick TCP/monitor/monitor.db";
        QVERIFY(QFileInfo::exists(expected_db));
        QCOMPARE(load_tcp_settings().at("monitor_id"), saved.at("monitor_id"));
        QCOMPARE(load_tcp_settings(expected_db).at("port"), Json(9123));
    }
};

QTEST_GUILESS_MAIN(TestMonitorTcpSettings)
#include "tst_monitor_tcp_settings.moc"
