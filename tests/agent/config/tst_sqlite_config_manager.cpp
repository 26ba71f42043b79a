#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "agent/config/sqlite_config_manager.h"
#include "config_test_support.h"
#include "protocol/errors.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::test;
namespace fs = std::filesystem;

namespace {

Json parse(const char* text)
{
    return tarnwick::protocol::parse_json_text(text);
}
QByteArray text_of(const Json& value)
{
    return QByteArray::fromStdString(tarnwick::protocol::to_wire_text(value));
}

const std::string ADMIN_HASH = std::string(64, 'a');

// Writes a small, valid database whose app name is `name`.
void make_seed_database(const fs::path& target, const std::string& name)
{
    SQLite::Database db(target, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE app (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT)");
    SQLite::Statement insert(db, "INSERT INTO app (key, value) VALUES ('name', ?)");
    insert.bind(1, "\"" + name + "\"");
    insert.exec();
}

std::string raw_value(const fs::path& db_path, const std::string& table, const std::string& key)
{
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT value FROM " + table + " WHERE key = ?");
    q.bind(1, key);
    if (!q.executeStep())
        return "<no row>";
    return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

void exec_on(const fs::path& db_path, const std::string& sql)
{
    SQLite::Database db(db_path, SQLite::OPEN_READWRITE);
    db.exec(sql);
}

} // namespace

class SQLiteConManTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    QStringList printed_;
    int downloads_ = 0;

    QString path(const QString& name) const { return dir_->filePath(name); }
    fs::path db_path() const { return fs_path(path("data/config.db")); }

    SQLiteConMan::Options options(SQLiteConMan::Downloader download = {})
    {
        SQLiteConMan::Options o;
        o.provisioning.admin_password_hash = ADMIN_HASH;
        o.provisioning.legacy_lock_screen_password = "Factory#1";
        o.provisioning.version_url = "https://updates.example/version.json";
        o.provisioning.app_url = "https://updates.example/setup.exe";
        o.print = [this](const std::string& line) { printed_ << QString::fromStdString(line); };
        o.download = download ? download : [this](const std::string&, const fs::path&) {
            ++downloads_;
            throw std::runtime_error("no download in this test");
        };
        return o;
    }
    std::unique_ptr<SQLiteConMan> open(SQLiteConMan::Downloader download = {})
    {
        return std::make_unique<SQLiteConMan>(db_path(), options(std::move(download)));
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        env_.push_back(std::make_unique<ScopedEnv>("PROGRAMDATA", dir_->filePath("pd").toUtf8()));
        env_.push_back(std::make_unique<ScopedEnv>("HOME", dir_->filePath("home").toUtf8()));
        env_.push_back(std::make_unique<ScopedEnv>("TARNWICK_CONFIG_DB_URL", std::nullopt));
        printed_.clear();
        downloads_ = 0;
    }
    void cleanup()
    {
        while (!env_.empty())
            env_.pop_back();
        dir_.reset();
    }

    void freshDatabaseHoldsDefaults()
    {
        auto db = open();
        QCOMPARE(downloads_, 0);
        QVERIFY(printed_.isEmpty());
        QCOMPARE(
            text_of(db->get_app_config()),
            text_of(parse(R"({"active":false,"name":"Tarnwick","version":"4.0.1","author":"Morv Tech",)"
                          R"("website":"","support_email":"","upd_interval":3600,)"
                          R"("version_url":"https://updates.example/version.json",)"
                          R"("admin_password":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
                          R"("start_with_windows":false,"usb_monitor/active":false,)"
                          R"("browser_monitor/active":false,"browser_monitor/mode":"Block everything except..."})")));
        QCOMPARE(text_of(db->get_blockscreen_config()),
                 text_of(parse(R"({"password_required":false,"lock_screen_password":"","background":"",)"
                               R"("title":"ACCESS BLOCKED","message":"Your PC is blocked",)"
                               R"("action":"Press start to continue"})")));
        QCOMPARE(text_of(db->get_usb_config()), QByteArray(R"({"active":false,"usb_monitor":1000})"));
        QCOMPARE(text_of(db->get_app_monitor_config()), QByteArray(R"({"app_list":[],"active":false})"));
        QCOMPARE(text_of(db->get_browser_monitor_config()),
                 text_of(parse(R"({"browser_list":["chrome.exe","msedge.exe","firefox.exe","brave.exe"],)"
                               R"("whitelisted_tabs":[],"blacklisted_tabs":[],)"
                               R"("commonbrowser_tabs":["New Tab","about:blank"],)"
                               R"("mode":"Block everything except...","active":false})")));
        QCOMPARE(text_of(db->get_updater_config()),
                 text_of(parse(R"({"version_url":"https://updates.example/version.json",)"
                               R"("app_url":"https://updates.example/setup.exe","version":"4.0.1",)"
                               R"("check_interval":3600,"auto_update":true,"auto_update_install":false,)"
                               R"("silent":true})")));
        QCOMPARE(text_of(db->get_mqtt_config()),
                 QByteArray(R"({"broker":"127.0.0.1","port":1883,"fallback_broker":"","username":"","password":""})"));
        QCOMPARE(text_of(db->get_app("theme")), text_of(Json("default")));
        QCOMPARE(text_of(db->get_app("auto_update_notify")), text_of(Json(true)));
    }

    void connectionUsesWriteAheadLog()
    {
        auto db = open();
        SQLite::Database check(db_path(), SQLite::OPEN_READONLY);
        QCOMPARE(check.execAndGet("PRAGMA journal_mode").getString(), std::string("wal"));
    }

    void withoutProvisionedHashAdminPasswordIsEmpty()
    {
        SQLiteConMan::Options o = options();
        o.provisioning = Provisioning{};
        SQLiteConMan db(db_path(), o);
        QCOMPARE(text_of(db.get_app("admin_password")), text_of(Json("")));
    }

    void valuesAreStoredAsSpacedAsciiJson()
    {
        auto db = open();
        db->set_app("list", parse(R"({"a":[1,2],"b":"caf\u00e9"})"));
        QCOMPARE(raw_value(db_path(), "app", "list"), std::string(R"({"a": [1, 2], "b": "caf\u00e9"})"));
        QCOMPARE(text_of(db->get_app("list")), text_of(parse(R"({"a":[1,2],"b":"caf\u00e9"})")));
    }

    void getAppReadsRowsAndFallbacks_data()
    {
        QTest::addColumn<QString>("sql_value");
        QTest::addColumn<bool>("has_row");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no-row-gives-fallback") << QString() << false << QByteArray("\"fallback\"");
        QTest::newRow("empty-value-is-null") << "''" << true << QByteArray("null");
        QTest::newRow("null-value-is-null") << "NULL" << true << QByteArray("null");
        QTest::newRow("json-number") << "'42'" << true << QByteArray("42");
        QTest::newRow("json-text") << "'\"x\"'" << true << QByteArray("\"x\"");
    }
    void getAppReadsRowsAndFallbacks()
    {
        QFETCH(QString, sql_value);
        QFETCH(bool, has_row);
        QFETCH(QByteArray, expected);
        auto db = open();
        if (has_row)
            exec_on(db_path(), "INSERT INTO app (key, value) VALUES ('probe', " + sql_value.toStdString() + ")");
        QCOMPARE(text_of(db->get_app("probe", "fallback")), expected);
    }

    void valueThatIsNotJsonFailsTheReaderButSurvivesRestart()
    {
        {
            auto db = open();
            exec_on(db_path(), "UPDATE app SET value = 'Tarnwick Lab' WHERE key = 'name'");
            QVERIFY_THROWS_EXCEPTION(tarnwick::protocol::InvalidMessageError, db->get_app("name"));
            QVERIFY_THROWS_EXCEPTION(tarnwick::protocol::InvalidMessageError, db->get_app_config());
        }
        auto db = open();
        QCOMPARE(raw_value(db_path(), "app", "name"), std::string("Tarnwick Lab"));
        QVERIFY(!QFile::exists(path("data/config.db.bad")));
    }

    void nullValuesGetTheirDefaultsAtNextStart_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("json-null") << "app"
                                   << "upd_interval"
                                   << "'null'" << QByteArray("3600");
        QTest::newRow("empty") << "blockscreen"
                               << "title"
                               << "''" << QByteArray("\"ACCESS BLOCKED\"");
        QTest::newRow("sql-null") << "mqtt"
                                  << "port"
                                  << "NULL" << QByteArray("1883");
        QTest::newRow("false-is-a-value") << "app"
                                          << "auto_update"
                                          << "'false'" << QByteArray("false");
    }
    void nullValuesGetTheirDefaultsAtNextStart()
    {
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QByteArray, expected);
        open();
        exec_on(db_path(), "UPDATE " + table.toStdString() + " SET value = " + stored.toStdString() + " WHERE key = '" +
                               key.toStdString() + "'");
        open();
        QCOMPARE(QByteArray::fromStdString(raw_value(db_path(), table.toStdString(), key.toStdString())), expected);
    }

    void provisionedAdminHashFillsAnEmptyPasswordOnly()
    {
        SQLiteConMan::Options unprovisioned = options();
        unprovisioned.provisioning = Provisioning{};
        {
            SQLiteConMan first(db_path(), unprovisioned);
        }
        QCOMPARE(raw_value(db_path(), "app", "admin_password"), std::string("\"\""));
        {
            auto db = open();
            QCOMPARE(text_of(db->get_app("admin_password")), text_of(Json(ADMIN_HASH)));
            QVERIFY(db->set_app("admin_password", std::string(64, 'c')));
        }
        auto db = open();
        QCOMPARE(text_of(db->get_app("admin_password")), text_of(Json(std::string(64, 'c'))));
    }

    void legacyLockScreenPasswordIsCleared_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("factory-default") << "\"Factory#1\""
                                         << "\"\"";
        QTest::newRow("own-password-kept") << "\"Other#99\""
                                           << "\"Other#99\"";
    }
    void legacyLockScreenPasswordIsCleared()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        open();
        exec_on(db_path(),
                "UPDATE blockscreen SET value = '" + stored.toStdString() + "' WHERE key = 'lock_screen_password'");
        open();
        QCOMPARE(QString::fromStdString(raw_value(db_path(), "blockscreen", "lock_screen_password")), expected);
    }

    void updatedAtIsTheFirstInsertion()
    {
        auto db = open();
        db->set_app("probe", 1);
        exec_on(db_path(), "UPDATE app SET updated_at = '2020-01-02 03:04:05' WHERE key = 'probe'");
        db->set_app("probe", 2);
        SQLite::Database check(db_path(), SQLite::OPEN_READONLY);
        QCOMPARE(check.execAndGet("SELECT updated_at FROM app WHERE key = 'probe'").getString(),
                 std::string("2020-01-02 03:04:05"));
        QCOMPARE(text_of(db->get_app("probe")), text_of(Json(2)));
        const std::string first = check.execAndGet("SELECT updated_at FROM app WHERE key = 'name'").getString();
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(first))
                    .hasMatch());
    }

    void olderFileGainsUpdatedAtColumns()
    {
        QVERIFY(QDir().mkpath(path("data")));
        {
            SQLite::Database old(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            old.exec("CREATE TABLE app (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT)");
            old.exec("CREATE TABLE mqtt (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT)");
            old.exec("INSERT INTO app (key, value) VALUES ('name', '\"Old Lab\"')");
        }
        auto db = open();
        QCOMPARE(text_of(db->get_app("name")), text_of(Json("Old Lab")));
        SQLite::Database check(db_path(), SQLite::OPEN_READONLY);
        for (const char* table : {"app", "usb_monitor", "mqtt"}) {
            SQLite::Statement q(check, std::string("SELECT COUNT(*) FROM pragma_table_info('") + table +
                                           "') WHERE name = 'updated_at'");
            QVERIFY(q.executeStep());
            QCOMPARE(q.getColumn(0).getInt(), 1);
        }
        // A column added later has no default: rows keep a null time.
        QVERIFY(check.execAndGet("SELECT updated_at FROM app WHERE key = 'version'").isNull());
    }

    void failingWritePrintsAndKeepsOldValue()
    {
        auto db = open();
        exec_on(db_path(), "CREATE TRIGGER refuse BEFORE UPDATE ON app WHEN NEW.key = 'name' "
                           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        QVERIFY(!db->set_app("name", "Changed"));
        QCOMPARE(printed_, QStringList{"Database Write Error: refused by test"});
        QCOMPARE(text_of(db->get_app("name")), text_of(Json("Tarnwick")));
        QVERIFY(db->set_app("theme", "dark"));
        QCOMPARE(text_of(db->get_app("theme")), text_of(Json("dark")));
    }

    void replaceAppRulesCleansEntries()
    {
        auto db = open();
        db->replace_app_rules(parse(R"(["old.exe"])"));
        db->replace_app_rules(parse(R"(["  notepad.exe  ", "", "notepad.exe", 7, "   "])"));
        QCOMPARE(text_of(db->get_app_monitor_config()["app_list"]), QByteArray(R"(["notepad.exe","7"])"));
        db->replace_app_rules(Json::array());
        QCOMPARE(text_of(db->get_app_monitor_config()["app_list"]), QByteArray("[]"));
        QVERIFY(!db->replace_app_rules(Json("single.exe")));
        QCOMPARE(printed_.size(), 1);
        QVERIFY(printed_.first().startsWith("Database Write Error: "));
    }

    void replaceBrowserRulesReplacesOnlyGivenParts_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("whitelisted");
        QTest::addColumn<QByteArray>("browsers");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray common = R"("blacklisted_tabs":["bad"],"commonbrowser_tabs":["New Tab","about:blank"],)";
        QTest::newRow("empty-list-empties")
            << QByteArray("null") << QByteArray("[]") << QByteArray("null")
            << R"({"browser_list":["chrome.exe","msedge.exe","firefox.exe","brave.exe"],"whitelisted_tabs":[],)" +
                   common + R"("mode":"Block everything except...","active":false})";
        QTest::newRow("null-leaves-unchanged")
            << QByteArray("\"\"") << QByteArray("null") << QByteArray("null")
            << R"({"browser_list":["chrome.exe","msedge.exe","firefox.exe","brave.exe"],"whitelisted_tabs":["docs"],)" +
                   common + R"("mode":"Block everything except...","active":false})";
        QTest::newRow("mode-and-browsers") << QByteArray("\"Allow everything except...\"")
                                           << QByteArray(R"([" wiki ","wiki",""])") << QByteArray(R"(["opera.exe"])")
                                           << R"({"browser_list":["opera.exe"],"whitelisted_tabs":["wiki"],)" + common +
                                                  R"("mode":"Allow everything except...","active":false})";
    }
    void replaceBrowserRulesReplacesOnlyGivenParts()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, whitelisted);
        QFETCH(QByteArray, browsers);
        QFETCH(QByteArray, expected);
        auto db = open();
        db->replace_browser_rules(nullptr, parse(R"(["docs"])"), parse(R"(["bad"])"));
        db->replace_browser_rules(parse(mode.constData()), parse(whitelisted.constData()), nullptr, nullptr,
                                  parse(browsers.constData()));
        QCOMPARE(text_of(db->get_browser_monitor_config()), text_of(parse(expected.constData())));
        QVERIFY(printed_.isEmpty());
    }

    void failedBrowserRulesChangeNothing()
    {
        auto db = open();
        exec_on(db_path(), "CREATE TRIGGER refuse BEFORE INSERT ON browsers WHEN NEW.browser = 'bad.exe' "
                           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        const QByteArray before = text_of(db->get_browser_monitor_config());
        QVERIFY(!db->replace_browser_rules("Allow everything except...", parse(R"(["wiki"])"), nullptr, Json::array(),
                                           parse(R"(["ok.exe","bad.exe"])")));
        QCOMPARE(printed_, QStringList{"Database Write Error: refused by test"});
        QCOMPARE(text_of(db->get_browser_monitor_config()), before);
    }

    void removedSeedsReturnAtNextStart()
    {
        {
            auto db = open();
            db->replace_browser_rules(nullptr, nullptr, nullptr, Json::array(), parse(R"(["opera.exe"])"));
        }
        auto db = open();
        const Json config = db->get_browser_monitor_config();
        QCOMPARE(text_of(config["browser_list"]),
                 QByteArray(R"(["opera.exe","chrome.exe","msedge.exe","firefox.exe","brave.exe"])"));
        QCOMPARE(text_of(config["commonbrowser_tabs"]), QByteArray(R"(["New Tab","about:blank"])"));
    }

    void assetsAreSeededFromFilesBesideTheDatabase()
    {
        QVERIFY(write_file(path("data/styles/default.qss"), "QWidget { color: red; }"));
        QVERIFY(write_file(path("data/assets/lock.png"), QByteArray("\x89PNG\0\x01\x02", 7)));
        {
            auto db = open();
            UiAsset theme = db->get_ui_asset("default_theme");
            QCOMPARE(theme.type, std::optional<std::string>("qss"));
            QCOMPARE(theme.data, std::optional<std::string>("QWidget { color: red; }"));
            UiAsset lock = db->get_ui_asset_image("lock");
            QCOMPARE(lock.type, std::optional<std::string>("png"));
            QCOMPARE(lock.data, std::optional<std::string>(std::string("\x89PNG\0\x01\x02", 7)));
            UiAsset missing = db->get_ui_asset_image("shield");
            QVERIFY(!missing.type && !missing.data);
        }
        // A stored asset is not replaced by a changed file.
        QVERIFY(write_file(path("data/styles/default.qss"), "changed"));
        auto db = open();
        QCOMPARE(db->get_ui_asset("default_theme").data, std::optional<std::string>("QWidget { color: red; }"));
    }

    void operationsNothingCallsYet()
    {
        auto db = open();
        db->set_blockscreen_config(parse(R"({"title":"Exam","password_required":true})"));
        QCOMPARE(text_of(db->get_blockscreen_config()["title"]), text_of(Json("Exam")));
        QCOMPARE(text_of(db->get_blockscreen_config()["password_required"]), text_of(Json(true)));

        QVERIFY(write_file(path("icon.png"), "first"));
        db->set_ui_asset_image("logo", fs_path(path("icon.png")));
        QVERIFY(write_file(path("icon.png"), "second"));
        exec_on(db_path(), "UPDATE ui_assets SET type = 'kept' WHERE key = 'logo'");
        db->set_ui_asset_image("logo", fs_path(path("icon.png")), "JPG");
        QCOMPARE(db->get_ui_asset_image("logo").type, std::optional<std::string>("kept"));
        QCOMPARE(db->get_ui_asset_image("logo").data, std::optional<std::string>("second"));
        db->set_ui_asset_image("none", fs_path(path("missing.png")));
        QCOMPARE(printed_.size(), 1);

        db->add_app_rule("game.exe", "block");
        db->add_app_rule("game.exe", "block", false);
        QCOMPARE(text_of(db->get_app_monitor_config()["app_list"]), QByteArray(R"(["game.exe"])"));

        db->add_browser_rule("casino", "close");
        db->add_browser_rule("casino", "warn", false);
        db->log("usb", "INFO", "it's logged");
        SQLite::Database check(db_path(), SQLite::OPEN_READONLY);
        SQLite::Statement rule(check, "SELECT tabslist, action, enabled FROM browser_monitor");
        QVERIFY(rule.executeStep());
        QCOMPARE(rule.getColumn(0).getString(), std::string("casino"));
        QCOMPARE(rule.getColumn(1).getString(), std::string("warn"));
        QCOMPARE(rule.getColumn(2).getInt(), 0);
        QVERIFY(!rule.executeStep());
        QCOMPARE(check.execAndGet("SELECT message FROM logs").getString(), std::string("it's logged"));
    }

    void foreignFileIsMovedAsideWithItsLog_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << "text";
        QTest::newRow("damaged") << "damaged";
        QTest::newRow("folder") << "folder";
    }
    void foreignFileIsMovedAsideWithItsLog()
    {
        QFETCH(QString, kind);
        QByteArray original;
        if (kind == "text") {
            original = "this is a text file, not a database\n";
            QVERIFY(write_file(path("data/config.db"), original));
            QVERIFY(write_file(path("data/config.db-wal"), "stale log"));
            QVERIFY(write_file(path("data/config.db-shm"), "stale index"));
            QVERIFY(write_file(path("data/config.db.bad-wal"), "log of an older bad file"));
        } else if (kind == "damaged") {
            QVERIFY(QDir().mkpath(path("data")));
            {
                SQLite::Database good(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                good.exec("CREATE TABLE filler (n INTEGER PRIMARY KEY, t TEXT)");
                good.exec("CREATE INDEX filler_t ON filler (t)");
                good.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
                          "INSERT INTO filler SELECT n, printf('row-%08d', n) FROM c");
            }
            QFile file(path("data/config.db"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 8 * 4096);
            file.seek(4096);
            file.write(QByteArray(6 * 4096, '\x5A'));
            file.close();
            original = read_file(path("data/config.db"));
        } else {
            QVERIFY(QDir().mkpath(path("data/config.db/inner")));
        }
        auto db = open();
        QCOMPARE(text_of(db->get_app("name")), text_of(Json("Tarnwick")));
        QVERIFY(QFileInfo(path("data/config.db.bad")).exists());
        if (kind != "folder")
            QCOMPARE(read_file(path("data/config.db.bad")), original);
        if (kind == "text") {
            QCOMPARE(read_file(path("data/config.db.bad-wal")), QByteArray("stale log"));
            QVERIFY(QFile::exists(path("data/config.db.bad-shm")));
            QVERIFY(read_file(path("data/config.db-wal")) != "stale log");
        }
        db->set_app("theme", "dark");
        QCOMPARE(text_of(db->get_app("theme")), text_of(Json("dark")));
    }

    void emptyFileTriesSeedDownload_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("served"); // "seed", "garbage", "empty" or "fail"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("no-url") << QByteArray("  ") << "seed"
                                << "Tarnwick"
                                << "";
        QTest::newRow("seed") << QByteArray(" https://seed.example/config.db ") << "seed"
                              << "Seeded Lab"
                              << "Downloaded seed database from https://seed.example/config.db";
        QTest::newRow("garbage-discarded") << QByteArray("https://seed.example/config.db") << "garbage"
                                           << "Tarnwick"
                                           << "";
        QTest::newRow("empty-discarded") << QByteArray("https://seed.example/config.db") << "empty"
                                         << "Tarnwick"
                                         << "";
        QTest::newRow("failure-printed") << QByteArray("https://seed.example/config.db") << "fail"
                                         << "Tarnwick"
                                         << "Seed database download skipped (https://seed.example/config.db): "
                                            "host not found";
        QTest::newRow("http-refused") << QByteArray("http://seed.example/config.db") << "seed"
                                      << "Tarnwick"
                                      << "Seed database download skipped (http://seed.example/config.db): "
                                         "only https addresses with a host are accepted";
        QTest::newRow("file-refused") << QByteArray("file:///etc/passwd") << "seed"
                                      << "Tarnwick"
                                      << "Seed database download skipped (file:///etc/passwd): "
                                         "only https addresses with a host are accepted";
    }
    void emptyFileTriesSeedDownload()
    {
        QFETCH(QByteArray, url);
        QFETCH(QString, served);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QVERIFY(write_file(path("data/config.db"), ""));
        ScopedEnv env("TARNWICK_CONFIG_DB_URL", url);
        QStringList fetched;
        auto download = [&](const std::string& u, const fs::path& target) {
            fetched << QString::fromStdString(u);
            QCOMPARE(target, fs_path(path("data/config.db.download")));
            if (served == "seed")
                make_seed_database(target, "Seeded Lab");
            else if (served == "garbage")
                write_file(q_path(target), "<html>not found</html>");
            else if (served == "empty")
                write_file(q_path(target), "");
            else {
                write_file(q_path(target), "partial");
                throw std::runtime_error("host not found");
            }
        };
        auto db = open(download);
        QCOMPARE(QString::fromStdString(db->get_app("name").get<std::string>()), name);
        QCOMPARE(printed_, message.isEmpty() ? QStringList() : QStringList{message});
        QVERIFY(!QFile::exists(path("data/config.db.download")));
        QVERIFY(!QFile::exists(path("data/config.db.bad")));
        if (url.trimmed().startsWith("https"))
            QCOMPARE(fetched, QStringList{QString::fromUtf8(url.trimmed())});
        else
            QVERIFY(fetched.isEmpty());
    }

    void existingDatabaseIsNeverDownloaded()
    {
        open();
        ScopedEnv env("TARNWICK_CONFIG_DB_URL", QByteArray("https://seed.example/config.db"));
        open();
        QCOMPARE(downloads_, 0);
    }

    void unwritableFolderRaises()
    {
        QVERIFY(write_file(path("blocker"), "a file where the data folder must go"));
        QVERIFY_THROWS_EXCEPTION(std::exception, SQLiteConMan(fs_path(path("blocker/config.db")), options()));
        QCOMPARE(read_file(path("blocker")), QByteArray("a file where the data folder must go"));
    }

    void threadsShareOneConnection()
    {
        auto db = open();
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                try {
                    for (int i = 0; i < 100; ++i) {
                        db->set_app("counter/" + std::to_string(t), i);
                        if (db->get_app("counter/" + std::to_string(t)) != Json(i))
                            ++failures;
                        db->replace_app_rules(Json::array({"a" + std::to_string(t), "b" + std::to_string(i)}));
                        if (db->get_app_monitor_config()["app_list"].size() != 2)
                            ++failures;
                        db->get_browser_monitor_config();
                    }
                } catch (...) {
                    ++failures;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY(printed_.isEmpty());
    }

    // Runs last: the process-wide database cannot be reset.
    void processWideDatabaseIsOpenedOnce()
    {
        const fs::path first = fs_path(path("one/config.db"));
        SQLiteConMan& a = SQLiteConMan::instance(first);
        SQLiteConMan& b = SQLiteConMan::instance(fs_path(path("two/config.db")));
        QCOMPARE(&a, &b);
        QCOMPARE(a.path(), first);
        QVERIFY(QFile::exists(path("one/config.db")));
        QVERIFY(!QFile::exists(path("two")));
    }
};

QTEST_GUILESS_MAIN(SQLiteConManTest)
#include "tst_sqlite_config_manager.moc"
