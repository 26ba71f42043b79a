// The seed download against a real HTTPS server on 127.0.0.1 with a certificate made here.

#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include "agent/config/sqlite_config_manager.h"
#include "config_test_support.h"
#include "tests/support/https_test_server.h"

using namespace tarnwick::agent;
using namespace tarnwick::agent::test;
using tarnwick::test::HttpAnswer;
using tarnwick::test::HttpsTestServer;
using tarnwick::test::TestCertificate;
namespace fs = std::filesystem;

namespace {

QByteArray seed_database_bytes(const QString& folder)
{
    const fs::path file = fs_path(folder + "/seed.db");
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE app (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT)");
        db.exec("INSERT INTO app (key, value) VALUES ('name', '\"Seeded Lab\"')");
    }
    return read_file(q_path(file));
}

} // namespace

class SeedDownloadTest : public QObject {
    Q_OBJECT

private:
    TestCertificate identity_;
    QStringList printed_;

    SQLiteConMan::Options options()
    {
        SQLiteConMan::Options o = SQLiteConMan::default_options();
        o.provisioning = Provisioning{};
        o.print = [this](const std::string& line) { printed_ << QString::fromStdString(line); };
        return o;
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        identity_ = tarnwick::test::make_certificate();
        QVERIFY(!identity_.certificate.isNull());
        QVERIFY(!identity_.key.isNull());
        // The client trusts the test certificate and nothing is switched off.
        tarnwick::test::trust_for_this_process(identity_);
    }

    void init() { printed_.clear(); }

    void downloadsSeedOverHttps_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("seed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("seed-database") << QByteArray("200 OK") << true << "Seeded Lab"
                                       << "Downloaded seed database from ";
        QTest::newRow("not-a-database") << QByteArray("200 OK") << false << "Tarnwick"
                                        << "";
        QTest::newRow("not-found") << QByteArray("404 Not Found") << true << "Tarnwick"
                                   << "Seed database download skipped (";
    }
    void downloadsSeedOverHttps()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, seed);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir;
        HttpsTestServer server(identity_);
        server.set_default({status, seed ? seed_database_bytes(dir.path()) : QByteArray("<html/>")});
        QVERIFY(server.listen());
        const QString url = QStringLiteral("https://127.0.0.1:%1/config.db").arg(server.port());
        ScopedEnv env("TARNWICK_CONFIG_DB_URL", url.toUtf8());
        SQLiteConMan db(fs_path(dir.filePath("data/config.db")), options());
        QCOMPARE(server.requests(), 1);
        QCOMPARE(QString::fromStdString(db.get_app("name").get<std::string>()), name);
        if (message.isEmpty()) {
            QVERIFY(printed_.isEmpty());
        } else {
            QCOMPARE(printed_.size(), 1);
            QVERIFY2(printed_.first().startsWith(message + url), qPrintable(printed_.first()));
        }
        QVERIFY(!QFile::exists(dir.filePath("data/config.db.download")));
    }

    void untrustedCertificateIsRefused()
    {
        QTemporaryDir dir;
        const TestCertificate stranger = tarnwick::test::make_certificate();
        HttpsTestServer server(stranger);
        server.set_default({"200 OK", seed_database_bytes(dir.path())});
        QVERIFY(server.listen());
        const QString url = QStringLiteral("https://127.0.0.1:%1/config.db").arg(server.port());
        ScopedEnv env("TARNWICK_CONFIG_DB_URL", url.toUtf8());
        SQLiteConMan db(fs_path(dir.filePath("data/config.db")), options());
        QCOMPARE(QString::fromStdString(db.get_app("name").get<std::string>()), QString("Tarnwick"));
        QCOMPARE(printed_.size(), 1);
        QVERIFY(printed_.first().startsWith("Seed database download skipped (" + url + "): "));
    }
};

QTEST_GUILESS_MAIN(SeedDownloadTest)
#include "tst_seed_download.moc"
