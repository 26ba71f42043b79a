#include <QTemporaryDir>
#include <QtTest>

#include "agent/core/sqlite_config_database.h"
#include "tests/support/scoped_env.h"

using namespace tarnwick;
using namespace tarnwick::agent;

// The controller's view of a real configuration database file.
class TestSqliteConfigDatabase : public QObject {
    Q_OBJECT
private slots:
    void writesAndReadsGoThroughToTheFile()
    {
        QTemporaryDir dir;
        test::ScopedEnv no_seed("TARNWICK_CONFIG_DB_URL", std::nullopt);
        SQLiteConMan::Options options = SQLiteConMan::default_options();
        options.print = [](const std::string&) {};
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "config.db";
        {
            SQLiteConMan db(file, options);
            SQLiteConfigDatabase view(db);
            QCOMPARE(view.get_app("missing", Json("fallback")), Json("fallback"));
            QVERIFY(view.try_set_app("auto_update", true));
            QVERIFY(view.try_replace_app_rules(Json::array({" cmd.exe ", "", "regedit.exe"})));
            QVERIFY(view.try_replace_browser_rules("Enable everything except...", nullptr, Json::array({"games"}),
                                                   nullptr, nullptr));
        }
        SQLiteConMan reopened(file, options);
        SQLiteConfigDatabase view(reopened);
        QCOMPARE(view.get_app("auto_update"), Json(true));
        QCOMPARE(view.get_app_monitor_config().value("app_list", Json::array()),
                 (Json::array({"cmd.exe", "regedit.exe"})));
        const Json browser = view.get_browser_monitor_config();
        QCOMPARE(browser.value("mode", Json()), Json("Enable everything except..."));
        QCOMPARE(browser.value("blacklisted_tabs", Json::array()), Json::array({"games"}));
    }
};

QTEST_GUILESS_MAIN(TestSqliteConfigDatabase)
#include "tst_sqlite_config_database.moc"
