#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/scoped_env.h"
#include "agent/core/agent_utils.h"
#include "protocol/errors.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

const std::string SALT = "Ab3dEf9!";
// SHA-256 of "secret" followed by SALT.
const std::string SECRET_HASH = "f3cf9153ee07e7fb5f894e84294ef2ecfad4e7b14adc8554e00735144e8dd85d";

using tarnwick::test::ScopedEnv;

} // namespace

class AgentUtilsTest : public QObject {
    Q_OBJECT

private slots:
    void hashIsSaltedSha256()
    {
        QCOMPARE(hash_password("secret", SALT), SECRET_HASH);
        QCOMPARE(hash_password("p\xC3\xA4ssw\xC3\xB6rd", SALT),
                 std::string("7512e55cdc7df7249795dd6dc54363f37d40031be56e968f8ba29ed9025e6b2e"));
        QCOMPARE(hash_password("secret", ""),
                 std::string("2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b"));
    }

    void verifyPassword_data()
    {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("matches");
        const QString hash = QString::fromStdString(SECRET_HASH);
        QTest::newRow("right") << "secret" << hash << true;
        QTest::newRow("blanks-around-entry") << "  secret \t" << hash << true;
        QTest::newRow("stored-upper-case") << "secret" << hash.toUpper() << true;
        QTest::newRow("stored-with-blanks") << "secret"
                                            << " " + hash + "\n"
                                            << true;
        QTest::newRow("wrong") << "Secret" << hash << false;
        QTest::newRow("empty-entry") << "" << hash << false;
        QTest::newRow("empty-stored-matches-nothing") << ""
                                                      << "" << false;
        QTest::newRow("blank-stored-matches-nothing") << "  "
                                                      << "   " << false;
        QTest::newRow("plain-stored") << " 1234 "
                                      << "1234" << true;
        QTest::newRow("plain-stored-wrong") << "12345"
                                            << "1234" << false;
        QTest::newRow("63-digits-is-plain") << hash.left(63) << hash.left(63) << true;
        QTest::newRow("hash-text-entered-is-not-the-password") << hash << hash << false;
    }
    void verifyPassword()
    {
        QFETCH(QString, entered);
        QFETCH(QString, stored);
        QFETCH(bool, matches);
        QCOMPARE(verify_password(entered.toStdString(), stored.toStdString(), SALT), matches);
    }

    void verifyOutsideValues()
    {
        QVERIFY(!verify_password(Json(nullptr), Json(nullptr)));
        QVERIFY(!verify_password(Json(nullptr), Json("")));
        QVERIFY(verify_password(Json(1234), Json("1234")));
    }

    void installationSaltComesFromProvisioning()
    {
        QTemporaryDir dir;
        ScopedEnv program_data("PROGRAMDATA", dir.path().toUtf8());
        QVERIFY(QDir().mkpath(dir.filePath("Morv Tech/Tarnwick TCP/agent/config")));
        QFile file(dir.filePath("Morv Tech/Tarnwick TCP/agent/config/provisioning.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"password_salt": "Ab3dEf9!"})");
        file.close();
        QCOMPARE(hash_password("secret"), SECRET_HASH);
        QVERIFY(verify_password(std::string(" secret "), SECRET_HASH));
        QVERIFY(!verify_password(std::string("secret"), hash_password("secret", "")));
    }

    void startAtLogonIsWindowsOnly()
    {
        QCOMPARE(start_command("C:\\Program Files\\Tarnwick\\agent.exe"),
                 std::string("\"C:\\Program Files\\Tarnwick\\agent.exe\""));
        // Elsewhere nothing is written and the switch reports that it could not be set.
        QCOMPARE(set_start_with_windows(true, "Tarnwick TCP Agent"), false);
        QCOMPARE(set_start_with_windows(false, "Tarnwick TCP Agent", std::string("/opt/agent")), false);
    }

    void localAddress()
    {
        QCOMPARE(get_ip_address("127.0.0.1"), std::string("127.0.0.1"));
        QCOMPARE(get_ip_address("not an address"), std::string("127.0.0.1"));
    }

    void loadReadsJsonFiles()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("a.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"b": [1, 2]})");
        file.close();
        QCOMPARE(
            QByteArray::fromStdString(tarnwick::protocol::to_wire_text(load(dir.filePath("a.json").toStdString()))),
            QByteArray(R"({"b":[1,2]})"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, load(dir.filePath("missing.json").toStdString()));
        QFile bad(dir.filePath("bad.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("{oops");
        bad.close();
        QVERIFY_THROWS_EXCEPTION(tarnwick::protocol::InvalidMessageError, load(dir.filePath("bad.json").toStdString()));
    }

    void hostnameIsComputerName()
    {
        ScopedEnv computer("COMPUTERNAME", "LAB-PC-07");
        QCOMPARE(get_hostname(), std::string("LAB-PC-07"));
    }
};

QTEST_MAIN(AgentUtilsTest)
#include "tst_agent_utils.moc"
