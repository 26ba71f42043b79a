#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "agent/config/config_manager.h"
#include "config_test_support.h"
#include "protocol/errors.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::test;

namespace {
QByteArray text_of(const Json& value)
{
    return QByteArray::fromStdString(tarnwick::protocol::to_wire_text(value));
}

Provisioning provisioning()
{
    Provisioning p;
    p.admin_password_hash = std::string(64, 'b');
    p.website = "https://lab.example";
    return p;
}
} // namespace

class ConfigManagerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_->path());
    }

    void constructionWritesMissingDefaults()
    {
        {
            QSettings store(QStringLiteral("Morv Tech"), QStringLiteral("Tarnwick"));
            store.setValue("app/theme", "dark");
        }
        ConfigManager config(provisioning());
        QSettings store(QStringLiteral("Morv Tech"), QStringLiteral("Tarnwick"));
        QCOMPARE(store.value("app/theme").toString(), QString("dark"));
        QCOMPARE(store.value("app/name").toString(), QString("Tarnwick"));
        QCOMPARE(store.value("security/admin_password").toString(), QString(64, 'b'));
        QCOMPARE(text_of(config.get("app/upd_interval")), QByteArray("3600"));
        QCOMPARE(text_of(config.get("app/unknown", "x")), QByteArray("\"x\""));
    }

    void readersConvertStoredTexts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<qint64>("number");
        QTest::newRow("true-word") << "True" << true << qint64(-1);
        QTest::newRow("one") << "1" << true << qint64(1);
        QTest::newRow("false-word") << "false" << false << qint64(-1);
        QTest::newRow("yes-is-not-true") << "yes" << false << qint64(-1);
        QTest::newRow("number-text") << " 42 " << false << qint64(42);
    }
    void readersConvertStoredTexts()
    {
        QFETCH(QString, stored);
        QFETCH(bool, flag);
        QFETCH(qint64, number);
        {
            // The ini backend hands every stored value back as text.
            QSettings store(QStringLiteral("Morv Tech"), QStringLiteral("Tarnwick"));
            store.setValue("app/probe", stored);
        }
        ConfigManager config(provisioning());
        QCOMPARE(config.get_bool("app/probe"), flag);
        QCOMPARE(config.get_int("app/probe", -1), number);
        QCOMPARE(QString::fromStdString(config.get_str("app/probe")), stored);
    }

    void setStoresAndDictListsEveryDefault()
    {
        ConfigManager config(provisioning());
        config.set("app/upd_interval", 60);
        config.set("app/auto_update", false);
        QCOMPARE(config.get_int("app/upd_interval"), qint64(60));
        QCOMPARE(config.get_bool("app/auto_update", true), false);
        const Json dict = config.to_dict();
        QCOMPARE(dict.size(), std::size_t(14));
        QCOMPARE(text_of(dict["app/website"]), QByteArray("\"https://lab.example\""));
        QVERIFY(config.to_json().find("\n    \"app/name\": \"Tarnwick\",\n") != std::string::npos);
    }

    void loadJsonStoresKnownKeys()
    {
        ConfigManager config(provisioning());
        config.load_json(R"({"name": "Lab", "theme": "dark", "admin_password": "cc", "other": 1})");
        QCOMPARE(config.get_str("app/name"), std::string("Lab"));
        QCOMPARE(config.get_str("app/theme"), std::string("dark"));
        QCOMPARE(config.get_str("security/admin_password"), std::string("cc"));
        QCOMPARE(text_of(config.get("app/other")), QByteArray("null"));
        QVERIFY_THROWS_EXCEPTION(tarnwick::protocol::InvalidMessageError, config.load_json("[1]"));
        QVERIFY_THROWS_EXCEPTION(tarnwick::protocol::InvalidMessageError, config.load_json("name=Lab"));
    }
};

QTEST_GUILESS_MAIN(ConfigManagerTest)
#include "tst_config_manager.moc"
