// GLib headers first: Qt's `signals` keyword would break them.
#include <libsecret/secret.h>

#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "platform/crypto.h"
#include "platform/secret_store.h"
#include "server/config/monitor_store.h"
#include "tests/server/config/test_support.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::ScopedEnv;

namespace {

// Run under with_secret_service.sh, which starts a private bus and keyring for this process.
bool keyring_ready()
{
    return qEnvironmentVariableIsSet("TARNWICK_SECRET_SERVICE_READY");
}

QByteArray skip_reason()
{
    const QByteArray why = qgetenv("TARNWICK_SECRET_SERVICE_MISSING");
    return "no private Secret Service: " +
           (why.isEmpty() ? QByteArray("not started through with_secret_service.sh") : why);
}

#define REQUIRE_KEYRING()                                                                                              \
    do {                                                                                                               \
        if (!keyring_ready())                                                                                          \
            QSKIP(skip_reason().constData());                                                                          \
    } while (0)

// The keyring entry of the sealing key, as the console writes it; removing it is what a
// database copied to another account looks like.
void forget_sealing_key()
{
    static const SecretSchema schema = {
        "com.morvtech.TarnwickTCP.Key",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    GError* error = nullptr;
    secret_password_clear_sync(&schema, nullptr, &error, "purpose", "monitor-token-key", nullptr);
    if (error)
        g_error_free(error);
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestMonitorSecretService : public QObject {
    Q_OBJECT
private slots:
    void tokensRoundTripThroughTheKeyring_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("factory-like") << "abcdefgh-ijkl-mnop";
        QTest::newRow("non-ascii") << QString::fromUtf8("t\xC3\xB6ken-\xE2\x82\xAC");
        QTest::newRow("long") << QString(2000, QLatin1Char('x'));
        QTest::newRow("line-break") << "line\nbreak";
    }
    void tokensRoundTripThroughTheKeyring()
    {
        REQUIRE_KEYRING();
        QFETCH(QString, token);
        CredentialProtector protector;
        const QByteArray first = protector.protect(token);
        const QByteArray second = protector.protect(token);
        QVERIFY2(first.startsWith("secret-service:"), first.left(20).constData());
        QVERIFY(!first.contains(token.toUtf8()));
        QVERIFY(first != second); // a fresh nonce each time
        QCOMPARE(protector.unprotect(first), token);
        QCOMPARE(CredentialProtector().unprotect(second), token);
        QCOMPARE(protector.protect(QString()), QByteArray());
    }

    void damagedOrForeignBytesReadAsEmpty()
    {
        REQUIRE_KEYRING();
        CredentialProtector protector;
        QByteArray sealed = protector.protect("lab-token-secret");
        QByteArray flipped = QByteArray::fromBase64(sealed.mid(15));
        flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
        QCOMPARE(protector.unprotect("secret-service:" + flipped.toBase64()), QString());
        QCOMPARE(protector.unprotect("secret-service:not base64!"), QString());
        QCOMPARE(protector.unprotect("dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"), QString());
        QCOMPARE(protector.unprotect(sealed), QString("lab-token-secret"));

        // Bytes sealed under a key this keyring no longer has, as on another account.
        forget_sealing_key();
        QCOMPARE(protector.unprotect(sealed), QString());
        const QByteArray fresh = protector.protect("lab-token-secret");
        QCOMPARE(protector.unprotect(fresh), QString("lab-token-secret"));
        QCOMPARE(protector.unprotect(sealed), QString());
    }

    void storeNeverHoldsTheTokenInClear()
    {
        REQUIRE_KEYRING();
        QTemporaryDir tmp;
        QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        const QString db = tmp.filePath("monitor.db");
        {
            MonitorStore store(db, true, CredentialProtector(), tmp.filePath("none.json"));
            store.save_tcp_config(Json{{"port", 9001}, {"auth_token", "lab-token-secret"}});
            QCOMPARE(store.load_tcp_config(Json::object()).value("auth_token", ""), std::string("lab-token-secret"));
        }
        MonitorStore again(db, true, CredentialProtector(), tmp.filePath("none.json"));
        QCOMPARE(again.load_tcp_config(Json::object()).value("auth_token", ""), std::string("lab-token-secret"));
        for (const QString& file : QDir(tmp.path()).entryList(QDir::Files))
            QVERIFY2(!file_bytes(tmp.filePath(file)).contains("lab-token-secret"), qPrintable(file));
    }

    void withoutASessionBusNoTokenIsStored()
    {
        QTemporaryDir tmp;
        QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().toUtf8()); // no bus socket in there
        auto store = platform::user_secret_store();
        QCOMPARE(store->protect("lab-token-secret"), std::string());
        QVERIFY(!store->unprotect("secret-service:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").has_value());

        MonitorStore monitor(tmp.filePath("monitor.db"), true, CredentialProtector(), tmp.filePath("none.json"));
        monitor.save_tcp_config(Json{{"port", 9001}, {"auth_token", "lab-token-secret"}});
        SQLite::Database db(tmp.filePath("monitor.db").toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement count(db, "SELECT count(*) FROM secrets");
        QVERIFY(count.executeStep());
        QCOMPARE(count.getColumn(0).getInt(), 0);
        QVERIFY(!monitor.load_tcp_config(Json::object()).contains("auth_token"));
    }
};

QTEST_GUILESS_MAIN(TestMonitorSecretService)
#include "tst_monitor_secret_service.moc"
