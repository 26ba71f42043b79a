#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "protocol/errors.h"
#include "protocol/json_text.h"
#include "server/config/monitor_store.h"
#include "server/config/tcp_settings.h"
#include "tests/server/config/test_support.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::FakeSecretStore;

namespace {

QStringList column(const QString& db_path, const char* sql)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, sql);
    QStringList out;
    while (q.executeStep())
        out << QString::fromStdString(q.getColumn(0).getString());
    return out;
}

void exec_sql(const QString& db_path, const char* sql)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

Json parse(const QString& text)
{
    return protocol::parse_json_text(text.toStdString());
}

} // namespace

class TestMonitorStore : public QObject {
    Q_OBJECT

    QTemporaryDir settings_home_; // where Qt's per-user settings of the older consoles live
    std::unique_ptr<QTemporaryDir> tmp_;
    std::shared_ptr<FakeSecretStore> secrets_;

    QString db() const { return tmp_->filePath("monitor.db"); }
    QString no_legacy_file() const { return tmp_->filePath("no-such/tcp_settings.json"); }
    MonitorStore open_store(bool migrate = true) const
    {
        return MonitorStore(db(), migrate, CredentialProtector(secrets_), no_legacy_file());
    }

private slots:
    void initTestCase() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_home_.path()); }

    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        secrets_ = std::make_shared<FakeSecretStore>();
        for (auto [org, app] : {std::pair{"Morv", "Quillgate"}, std::pair{"MyCompany", "TarnwickTCP"}}) {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, org, app);
            s.clear();
        }
    }

    void freshFileHoldsTheSchema()
    {
        const QString nested = tmp_->filePath("a/b/monitor.db");
        MonitorStore store(nested, true, CredentialProtector(secrets_), no_legacy_file());
        QCOMPARE(store.path(), nested);
        QStringList tables = column(nested, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        QCOMPARE(tables, QStringList({"devices", "labs", "policies", "schema_migrations", "secrets", "sessions",
                                      "settings", "tcp_config"}));
        QCOMPARE(column(nested, "SELECT version FROM schema_migrations"), QStringList({"1"}));
        QCOMPARE(column(nested, "SELECT applied_at FROM schema_migrations").value(0).size(), 19);
        QCOMPARE(store.value(LEGACY_COMPLETE_KEY).toString(), QString("1"));
        QCOMPARE(column(nested, "PRAGMA journal_mode"), QStringList({"wal"}));
        QCOMPARE(column(nested, "SELECT name FROM pragma_table_info('settings') ORDER BY cid"),
                 QStringList({"key", "value", "value_type", "updated_at"}));
        // A second store on the same file keeps the one version row.
        MonitorStore again(nested, true, CredentialProtector(secrets_), no_legacy_file());
        QCOMPARE(column(nested, "SELECT version FROM schema_migrations"), QStringList({"1"}));
    }

    void plainValuesComeBackAsText_data()
    {
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("integer") << QVariant(3) << "3";
        QTest::newRow("negative") << QVariant(-42) << "-42";
        QTest::newRow("float") << QVariant(2.5) << "2.5";
        QTest::newRow("text") << QVariant(QString::fromUtf8("Raum B\xC3\xBC"
                                                            "ro"))
                              << QString::fromUtf8("Raum B\xC3\xBC"
                                                   "ro");
        QTest::newRow("bool") << QVariant(true) << "true";
        QTest::newRow("json-text") << QVariant(QString("{\"theme\": \"dark\"}")) << "{\"theme\": \"dark\"}";
        QTest::newRow("json-object") << QVariant::fromValue(Json{{"theme", "dark"}, {"density", 2}})
                                     << "{\"theme\": \"dark\", \"density\": 2}";
        QTest::newRow("sql-looking-text")
            << QVariant(QString("'); DROP TABLE settings; --")) << "'); DROP TABLE settings; --";
    }
    void plainValuesComeBackAsText()
    {
        QFETCH(QVariant, given);
        QFETCH(QString, stored);
        MonitorStore store = open_store();
        store.setValue("window/tab_index", given);
        const QVariant back = store.value("window/tab_index");
        QCOMPARE(back.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(back.toString(), stored);
        QCOMPARE(column(db(), "SELECT value_type FROM settings WHERE key = 'window/tab_index'"), QStringList({"text"}));
    }

    void bytesComeBackAsBytes()
    {
        MonitorStore store = open_store();
        const QByteArray geometry("\x01\xd9\xd0\xcb\x00\x03\x00\x00\xff", 9);
        store.setValue("window/geometry", geometry);
        const QVariant back = store.value("window/geometry");
        QCOMPARE(back.metaType(), QMetaType::fromType<QByteArray>());
        QCOMPARE(back.toByteArray(), geometry);
        QCOMPARE(column(db(), "SELECT value_type FROM settings WHERE key = 'window/geometry'"), QStringList({"bytes"}));
    }

    void missingKeysGiveTheDefaultAndRemoveDeletes()
    {
        MonitorStore store = open_store();
        QCOMPARE(store.value("monitor/preferences"), QVariant());
        QCOMPARE(store.value("monitor/preferences", "{}").toString(), QString("{}"));
        QCOMPARE(store.value(LABS_KEY).toString(), QString("{}"));
        QCOMPARE(store.value(ACTIVE_SESSIONS_KEY).toString(), QString("{}"));
        store.setValue("attendance/save_dir", "/srv/sheets");
        store.setValue("attendance/save_dir", "/srv/other");
        QCOMPARE(store.value("attendance/save_dir").toString(), QString("/srv/other"));
        store.remove("attendance/save_dir");
        QCOMPARE(store.value("attendance/save_dir", "gone").toString(), QString("gone"));
    }

    void labsSharingADeviceKeepTheLaterLab()
    {
        MonitorStore store = open_store();
        const Json labs = parse(R"({
            "Lab B": {"name": "Lab B", "devices": {"device-1": {"ip_address": "10.0.0.5"}, "device-2": {"port": 9001}}},
            "Lab A": {"devices": {"device-1": {"ip_address": "10.0.0.6"}}}
        })");
        store.setValue(LABS_KEY, QVariant::fromValue(labs));
        QCOMPARE(column(db(), "SELECT name FROM labs ORDER BY name"), QStringList({"Lab A", "Lab B"}));
        QCOMPARE(column(db(), "SELECT device_id || '=' || lab_name FROM devices ORDER BY device_id"),
                 QStringList({"device-1=Lab A", "device-2=Lab B"}));
        QCOMPARE(column(db(), "SELECT definition_json FROM devices WHERE device_id = 'device-1'"),
                 QStringList({"{\"ip_address\": \"10.0.0.6\"}"}));
        // load_labs keeps the stored order; the settings view sorts keys at every level.
        QCOMPARE(QString::fromStdString(protocol::to_wire_text(store.load_labs())),
                 QString::fromStdString(protocol::to_wire_text(labs)));
        QCOMPARE(
            store.value(LABS_KEY).toString(),
            QString(R"({"Lab A": {"devices": {"device-1": {"ip_address": "10.0.0.6"}}}, )"
                    R"("Lab B": {"devices": {"device-1": {"ip_address": "10.0.0.5"}, "device-2": {"port": 9001}}, )"
                    R"("name": "Lab B"}})"));
        // Replacing the labs replaces their devices too.
        store.setValue(LABS_KEY, QString(R"({"Lab C": {"devices": []}})"));
        QCOMPARE(column(db(), "SELECT name FROM labs"), QStringList({"Lab C"}));
        QCOMPARE(column(db(), "SELECT device_id FROM devices"), QStringList());
    }

    void sessionsRoundTripWithSortedKeys()
    {
        MonitorStore store = open_store();
        const QString text = QString::fromUtf8(
            R"({"targets": ["PC-02", "PC-01"], "session": {"session_name": "Pr\u00fcfung", "ends_at": "2026-01-01T10:00:00+00:00", "duration_seconds": 3600}})");
        store.setValue(ACTIVE_SESSIONS_KEY, text);
        QCOMPARE(column(db(), "SELECT session_id FROM sessions ORDER BY session_id"),
                 QStringList({"session", "targets"}));
        QCOMPARE(store.value(ACTIVE_SESSIONS_KEY).toString(),
                 QString(R"({"session": {"duration_seconds": 3600, "ends_at": "2026-01-01T10:00:00+00:00", )"
                         R"("session_name": "Pr\u00fcfung"}, "targets": ["PC-02", "PC-01"]})"));
        QCOMPARE(store.load_sessions()["session"].value("session_name", ""), std::string("Pr\xC3\xBC"
                                                                                         "fung"));
    }

    void virtualKeysTreatWhatIsNotAnObjectAsEmpty_data()
    {
        QTest::addColumn<QVariant>("given");
        QTest::newRow("broken-text") << QVariant(QString("{\"session\": "));
        QTest::newRow("array-text") << QVariant(QString("[1, 2]"));
        QTest::newRow("empty-text") << QVariant(QString(""));
        QTest::newRow("absent") << QVariant();
        QTest::newRow("number") << QVariant(7);
        QTest::newRow("json-array") << QVariant::fromValue(Json::array({1, 2}));
    }
    void virtualKeysTreatWhatIsNotAnObjectAsEmpty()
    {
        QFETCH(QVariant, given);
        MonitorStore store = open_store();
        store.setValue(ACTIVE_SESSIONS_KEY, QString(R"({"session": {"a": 1}})"));
        store.setValue(LABS_KEY, QString(R"({"Lab": {}})"));
        store.setValue(ACTIVE_SESSIONS_KEY, given);
        store.setValue(LABS_KEY, given);
        QCOMPARE(store.value(ACTIVE_SESSIONS_KEY).toString(), QString("{}"));
        QCOMPARE(store.value(LABS_KEY).toString(), QString("{}"));
    }

    void damagedStoredJsonFailsTheLoad_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("damage");
        QTest::newRow("lab-row") << QString(LABS_KEY) << "UPDATE labs SET definition_json = '{not json'";
        QTest::newRow("session-row") << QString(ACTIVE_SESSIONS_KEY)
                                     << "UPDATE sessions SET definition_json = '{\"session_name\": ' "
                                        "WHERE session_id = 'session'";
    }
    void damagedStoredJsonFailsTheLoad()
    {
        QFETCH(QString, key);
        QFETCH(QString, damage);
        MonitorStore store = open_store();
        store.save_labs(Json{{"Lab", Json::object()}});
        store.save_sessions(Json{{"session", Json{{"session_name", "Exam"}}}, {"targets", Json{"LAB-01"}}});
        exec_sql(db(), damage.toUtf8().constData());
        const bool labs = key == QLatin1String(LABS_KEY);
        if (labs)
            QVERIFY_THROWS_EXCEPTION(protocol::InvalidMessageError, store.load_labs());
        else
            QVERIFY_THROWS_EXCEPTION(protocol::InvalidMessageError, store.load_sessions());
        QVERIFY_THROWS_EXCEPTION(protocol::InvalidMessageError, store.value(key));
        // The other table is untouched, and writing the key again replaces the damaged row.
        QCOMPARE(labs ? store.load_sessions().size() : store.load_labs().size(), std::size_t(labs ? 2 : 1));
        store.setValue(key, QString(R"({"session": {"session_name": "Retake"}})"));
        QCOMPARE(store.value(key).toString(), QString(R"({"session": {"session_name": "Retake"}})"));
    }

    void policiesMustBeObjects()
    {
        MonitorStore store = open_store();
        QVERIFY(store.load_policy().is_null());
        try {
            store.save_policy(Json::array({1}));
            QFAIL("a list was accepted");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString(e.what()), QString("Policy definition must be a dictionary"));
        }
        const Json doc = parse(R"({"AppBlock": {"games.exe": true}, "BlockType": {}})");
        store.save_policy(doc);
        store.save_policy(Json{{"AppBlock", Json::object()}}, "lab-7");
        QCOMPARE(QString::fromStdString(protocol::to_wire_text(store.load_policy())),
                 QString::fromStdString(protocol::to_wire_text(doc)));
        QCOMPARE(QString::fromStdString(protocol::to_wire_text(store.load_policy("lab-7"))),
                 QString("{\"AppBlock\":{}}"));
        exec_sql(db(), "UPDATE policies SET definition_json = '[1, 2]' WHERE name = 'active'");
        QVERIFY(store.load_policy().is_null());
        exec_sql(db(), "UPDATE policies SET definition_json = 'nonsense' WHERE name = 'active'");
        QVERIFY(store.load_policy().is_null());
    }

    void tcpConfigKeepsTheTokenProtected()
    {
        MonitorStore store = open_store();
        store.save_tcp_config(Json{{"host", "0.0.0.0"}, {"port", 9001}, {"auth_token", "lab-token-secret"}});
        QCOMPARE(column(db(), "SELECT key || '=' || value FROM tcp_config ORDER BY key"),
                 QStringList({"host=0.0.0.0", "port=9001"}));
        const QStringList blobs = column(db(), "SELECT protected_value FROM secrets WHERE key = 'tcp_auth_token'");
        QCOMPARE(blobs.size(), 1);
        QVERIFY(!blobs.first().contains("lab-token-secret"));

        const Json loaded = store.load_tcp_config(Json{{"host", "default"}, {"discovery_port", 9002}});
        QCOMPARE(QString::fromStdString(protocol::to_wire_text(loaded)),
                 QString(R"({"host":"0.0.0.0","discovery_port":9002,"port":"9001","auth_token":"lab-token-secret"})"));

        // An empty token never replaces the stored one.
        store.save_tcp_config(Json{{"auth_token", ""}, {"port", 9100}});
        const Json again = store.load_tcp_config(Json::object());
        QCOMPARE(again.value("auth_token", ""), std::string("lab-token-secret"));
        QCOMPARE(again.value("port", ""), std::string("9100"));
    }

    void noSecretStoreMeansNoStoredToken()
    {
        secrets_->absent = true;
        MonitorStore store = open_store();
        store.save_tcp_config(Json{{"auth_token", "lab-token-secret"}, {"port", 9001}});
        QCOMPARE(column(db(), "SELECT key FROM secrets"), QStringList());
        QCOMPARE(column(db(), "SELECT value FROM tcp_config WHERE key = 'port'"), QStringList({"9001"}));
        QVERIFY(!store.load_tcp_config(Json::object()).contains("auth_token"));
    }

    void refusingSecretStoreStoresNothing()
    {
        MonitorStore store = open_store();
        store.save_tcp_config(Json{{"port", 9001}, {"auth_token", "first-token"}});
        secrets_->refuse = true;
        try {
            store.save_tcp_config(Json{{"port", 9555}, {"host", "10.1.2.3"}, {"auth_token", "second-token"}});
            QFAIL("the save went through");
        } catch (const platform::SecretStoreError& e) {
            QVERIFY(!QString(e.what()).contains("second-token"));
        }
        secrets_->refuse = false;
        QCOMPARE(column(db(), "SELECT key || '=' || value FROM tcp_config ORDER BY key"), QStringList({"port=9001"}));
        QCOMPARE(store.load_tcp_config(Json::object()).value("auth_token", ""), std::string("first-token"));
    }

    void foreignProtectedTokenReadsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::newRow("other-user-dpapi") << QByteArray("dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA");
        QTest::newRow("other-store") << QByteArray("secret-service:AAAA");
        QTest::newRow("garbage") << QByteArray("\x00\xff\x10", 3);
    }
    void foreignProtectedTokenReadsAsEmpty()
    {
        QFETCH(QByteArray, blob);
        MonitorStore store = open_store();
        {
            SQLite::Database raw(db().toStdString(), SQLite::OPEN_READWRITE);
            SQLite::Statement put(
                raw, "INSERT INTO secrets (key, protected_value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP)");
            put.bind(1, TOKEN_SECRET_KEY);
            put.bind(2, blob.constData(), static_cast<int>(blob.size()));
            put.exec();
        }
        const Json loaded = store.load_tcp_config(Json{{"auth_token", "default-token"}});
        QCOMPARE(loaded.value("auth_token", "?"), std::string());
    }

    void secretStoreIsNeverAskedInsideAWriteTransaction()
    {
        // Each call of the secret store tries to take the write lock at once; an open write
        // transaction of the store would make that fail.
        std::atomic<int> calls{0};
        std::atomic<int> blocked{0};
        const std::string path = db().toStdString();
        MonitorStore store = open_store();
        secrets_->on_call = [&] {
            ++calls;
            try {
                SQLite::Database probe(path, SQLite::OPEN_READWRITE, 0);
                probe.exec("BEGIN IMMEDIATE");
                probe.exec("ROLLBACK");
            } catch (const std::exception&) {
                ++blocked;
            }
        };
        store.save_tcp_config(Json{{"port", 9001}, {"auth_token", "lab-token-secret"}});
        QCOMPARE(store.load_tcp_config(Json::object()).value("auth_token", ""), std::string("lab-token-secret"));
        QCOMPARE(calls.load(), 2);
        QCOMPARE(blocked.load(), 0);
    }

    void legacySettingsAreImportedOnce()
    {
        {
            QSettings old(QSettings::NativeFormat, QSettings::UserScope, "Morv", "Quillgate");
            old.setValue("window/tab_index", 4);
            old.setValue("window/geometry", QByteArray("\x01\x02\x00\x03", 4));
            old.setValue("monitor/preferences", "{\"theme\": \"dark\"}");
            old.setValue(LABS_KEY, "{\"Old Lab\": {\"devices\": {\"device-9\": {\"port\": 9001}}}}");
            old.setValue(ACTIVE_SESSIONS_KEY, "{\"session\": {\"session_name\": \"Old\"}}");
            QSettings older(QSettings::NativeFormat, QSettings::UserScope, "MyCompany", "TarnwickTCP");
            older.setValue("host", "192.168.4.2");
            older.setValue("port", 9100);
            older.setValue("auth_token", "legacy-token");
            older.setValue("unrelated", "ignored");
        }
        const QString legacy_file = tmp_->filePath("program/config/tcp_settings.json");
        QDir().mkpath(QFileInfo(legacy_file).absolutePath());
        {
            QFile f(legacy_file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                R"({"host": "10.9.9.9", "discovery_port": 9300, "auth_token": "file-token", "monitor_name": "Old Monitor"})");
        }
        {
            // Values written by this console already win over the older ones.
            MonitorStore seed(db(), false, CredentialProtector(secrets_), legacy_file);
            seed.setValue("monitor/preferences", "{\"theme\": \"light\"}");
        }

        MonitorStore store(db(), true, CredentialProtector(secrets_), legacy_file);
        QCOMPARE(store.value("window/tab_index").toString(), QString("4"));
        QCOMPARE(store.value("window/geometry").toByteArray(), QByteArray("\x01\x02\x00\x03", 4));
        QCOMPARE(store.value("monitor/preferences").toString(), QString("{\"theme\": \"light\"}"));
        QCOMPARE(column(db(), "SELECT device_id || '=' || lab_name FROM devices"), QStringList({"device-9=Old Lab"}));
        QCOMPARE(store.load_sessions()["session"].value("session_name", ""), std::string("Old"));
        const Json tcp = store.load_tcp_config(Json::object());
        QCOMPARE(QString::fromStdString(protocol::to_wire_text(tcp)),
                 QString(R"({"host":"192.168.4.2","port":"9100","discovery_port":"9300","monitor_name":"Old Monitor",)"
                         R"("auth_token":"legacy-token"})"));
        QCOMPARE(store.value(LEGACY_COMPLETE_KEY).toString(), QString("1"));

        // Later stores never import again, even when the older settings change.
        store.remove("window/tab_index");
        store.setValue(LABS_KEY, QString("{}"));
        {
            QSettings old(QSettings::NativeFormat, QSettings::UserScope, "Morv", "Quillgate");
            old.setValue("window/tab_index", 9);
        }
        MonitorStore second(db(), true, CredentialProtector(secrets_), legacy_file);
        QCOMPARE(second.value("window/tab_index", "absent").toString(), QString("absent"));
        QCOMPARE(second.value(LABS_KEY).toString(), QString("{}"));
    }

    void unusableLegacyFileIsSkipped_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not-json") << QByteArray("host=10.0.0.1");
        QTest::newRow("json-array") << QByteArray("[\"10.0.0.1\"]");
        QTest::newRow("byte-order-mark") << QByteArray("\xEF\xBB\xBF{\"host\": \"10.0.0.1\"}");
    }
    void unusableLegacyFileIsSkipped()
    {
        QFETCH(QByteArray, content);
        const QString legacy_file = tmp_->filePath("tcp_settings.json");
        {
            QFile f(legacy_file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        MonitorStore store(db(), true, CredentialProtector(secrets_), legacy_file);
        QCOMPARE(column(db(), "SELECT key FROM tcp_config"), QStringList());
        QCOMPARE(store.value(LEGACY_COMPLETE_KEY).toString(), QString("1"));
    }

    void legacyValuesThatDoNotConvertAreSkipped()
    {
        {
            QSettings older(QSettings::NativeFormat, QSettings::UserScope, "MyCompany", "TarnwickTCP");
            older.setValue("host", "192.168.4.2");
            older.setValue("discovery_port", "udp");
        }
        const QString legacy_file = tmp_->filePath("tcp_settings.json");
        {
            QFile f(legacy_file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"port": "abc", "monitor_name": "Old Monitor"})");
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Legacy setting discovery_port .*skipped: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Legacy setting port from .*tcp_settings.json "
                                                              "skipped: port is not an integer: 'abc'$"));
        MonitorStore store(db(), true, CredentialProtector(secrets_), legacy_file);
        const Json tcp = store.load_tcp_config(Json::object());
        QCOMPARE(QString::fromStdString(protocol::to_wire_text(tcp)),
                 QString(R"({"host":"192.168.4.2","monitor_name":"Old Monitor"})"));
        QCOMPARE(store.value(LEGACY_COMPLETE_KEY).toString(), QString("1"));
        // So the settings load, with the default ports.
        test::ScopedEnv port("TARNWICK_TCP_PORT", std::nullopt);
        test::ScopedEnv discovery("TARNWICK_TCP_DISCOVERY_PORT", std::nullopt);
        const Json settings = load_tcp_settings(store);
        QCOMPARE(settings["port"], Json(9001));
        QCOMPARE(settings["discovery_port"], Json(9002));
    }

    void migrateFlagFalseImportsNothing()
    {
        {
            QSettings old(QSettings::NativeFormat, QSettings::UserScope, "Morv", "Quillgate");
            old.setValue("window/tab_index", 4);
        }
        MonitorStore store = open_store(false);
        QCOMPARE(store.value("window/tab_index", "absent").toString(), QString("absent"));
        QCOMPARE(store.value(LEGACY_COMPLETE_KEY, "absent").toString(), QString("absent"));
    }

    void storesOnOneFileWorkFromManyThreads()
    {
        MonitorStore store = open_store();
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                MonitorStore own(db(), true, CredentialProtector(secrets_), no_legacy_file());
                for (int i = 0; i < 20; ++i) {
                    own.setValue(QString("bench/%1/%2").arg(t).arg(i), i);
                    store.save_tcp_config(Json{{"port", 9000 + i}, {"auth_token", "t" + std::to_string(t)}});
                }
            });
        for (auto& w : writers)
            w.join();
        QCOMPARE(column(db(), "SELECT count(*) FROM settings WHERE key LIKE 'bench/%'"), QStringList({"80"}));
        QCOMPARE(store.load_tcp_config(Json::object()).value("port", ""), std::string("9019"));
    }
};

QTEST_GUILESS_MAIN(TestMonitorStore)
#include "tst_monitor_store.moc"
