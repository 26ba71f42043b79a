// The seed download against a real HTTPS server on 127.0.0.1 with a certificate made here.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

#include "agent/config/sqlite_config_manager.h"
#include "config_test_support.h"

using namespace tarnwick::agent;
using namespace tarnwick::agent::test;
namespace fs = std::filesystem;

namespace {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

QByteArray pem_of_key(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray pem_of_certificate(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// A self-signed certificate for the address 127.0.0.1, valid for a day.
TestCertificate make_certificate()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return {QSslCertificate(pem_of_certificate(cert.get())), QSslKey(pem_of_key(key.get()), QSsl::Ec)};
}

// Answers every request with one fixed HTTP response, then closes.
class OneAnswerServer : public QObject {
public:
    OneAnswerServer(const TestCertificate& identity, QByteArray status, QByteArray body)
        : status_(std::move(status)), body_(std::move(body))
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(identity.certificate);
        config.setPrivateKey(identity.key);
        server_.setSslConfiguration(config);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++requests_;
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    request->append(socket->readAll());
                    if (!request->contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 " + status_ + "\r\nContent-Length: " + QByteArray::number(body_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body_);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return server_.serverPort(); }
    int requests() const { return requests_; }

private:
    QSslServer server_;
    QByteArray status_;
    QByteArray body_;
    int requests_ = 0;
};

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
        identity_ = make_certificate();
        QVERIFY(!identity_.certificate.isNull());
        QVERIFY(!identity_.key.isNull());
        // The client trusts the test certificate and nothing is switched off.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(identity_.certificate);
        QSslConfiguration::setDefaultConfiguration(config);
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
        OneAnswerServer server(identity_, status, seed ? seed_database_bytes(dir.path()) : QByteArray("<html/>"));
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
        const TestCertificate stranger = make_certificate();
        OneAnswerServer server(stranger, "200 OK", seed_database_bytes(dir.path()));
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
