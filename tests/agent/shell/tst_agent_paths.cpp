#include <QTemporaryDir>
#include <QtTest>

#include "agent/shell/agent_paths.h"
#include "shell_test_support.h"

using namespace tarnwick::agent;
using namespace tarnwick::agent::test;

class TestAgentPaths : public QObject {
    Q_OBJECT
private slots:
    void dataFolderFollowsProgramData_data()
    {
        QTest::addColumn<bool>("set_program_data");
        QTest::addColumn<QByteArray>("program_data");
        QTest::addColumn<bool>("under_home");
        QTest::newRow("program-data-set") << true << QByteArray("<tmp>/ProgramData") << false;
        QTest::newRow("program-data-empty") << true << QByteArray() << true;
        QTest::newRow("program-data-unset") << false << QByteArray() << true;
    }
    void dataFolderFollowsProgramData()
    {
        QFETCH(bool, set_program_data);
        QFETCH(QByteArray, program_data);
        QFETCH(bool, under_home);
        QTemporaryDir dir;
        program_data.replace("<tmp>", dir.path().toUtf8());
        ScopedEnv home("HOME", (dir.path() + QStringLiteral("/home")).toUtf8());
        ScopedEnv program_data_env("PROGRAMDATA",
                                   set_program_data ? std::optional<QByteArray>(program_data) : std::nullopt);

        const QString root =
            under_home ? dir.path() + QStringLiteral("/home/AppData/Roaming") : QString::fromUtf8(program_data);
        const QString expected = root + QStringLiteral("/Morv Tech/Tarnwick TCP/agent");
        QCOMPARE(agent_data_dir(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QCOMPARE(agent_database_path(), expected + QStringLiteral("/config.db"));
    }

    void dataFolderThatCannotBeCreatedRaises()
    {
        QTemporaryDir dir;
        QVERIFY(write_file(dir.path() + QStringLiteral("/file"), "x"));
        ScopedEnv program_data("PROGRAMDATA", (dir.path() + QStringLiteral("/file")).toUtf8());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, agent_data_dir());
    }

    void seedCandidatesLieBesideTheProgram()
    {
        const QString program_dir = QCoreApplication::applicationDirPath();
        QCOMPARE(agent_program_dir(), program_dir);
        QCOMPARE(agent_seed_database_paths(), (QStringList{program_dir + QStringLiteral("/seed/config.db"),
                                                           program_dir + QStringLiteral("/config.db")}));
    }

    void seedingCopiesTheFirstExistingCandidate_data()
    {
        QTest::addColumn<bool>("database_exists");
        QTest::addColumn<bool>("in_seed_folder");
        QTest::addColumn<bool>("beside_program");
        QTest::addColumn<QByteArray>("expected"); // empty: no database file
        QTest::newRow("seed-folder-first") << false << true << true << QByteArray("seed folder");
        QTest::newRow("beside-program-only") << false << false << true << QByteArray("beside program");
        QTest::newRow("no-candidate") << false << false << false << QByteArray();
        QTest::newRow("existing-database-kept") << true << true << true << QByteArray("existing");
    }
    void seedingCopiesTheFirstExistingCandidate()
    {
        QFETCH(bool, database_exists);
        QFETCH(bool, in_seed_folder);
        QFETCH(bool, beside_program);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString program = dir.path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program + QStringLiteral("/seed")));
        const QStringList candidates = {program + QStringLiteral("/seed/config.db"),
                                        program + QStringLiteral("/config.db")};
        const QDateTime seed_time = QDateTime::currentDateTime().addDays(-30);
        auto make_seed = [&](const QString& path, const QByteArray& data) {
            QVERIFY(write_file(path, data));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(seed_time, QFileDevice::FileModificationTime));
        };
        if (in_seed_folder)
            make_seed(candidates[0], "seed folder");
        if (beside_program)
            make_seed(candidates[1], "beside program");
        const QString database = dir.path() + QStringLiteral("/data/config.db");
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/data")));
        if (database_exists)
            QVERIFY(write_file(database, "existing"));

        QCOMPARE(seed_agent_database(database, candidates), database);

        if (expected.isEmpty()) {
            QVERIFY(!QFileInfo::exists(database));
        } else {
            QCOMPARE(read_file(database), expected);
        }
        if (!database_exists && !expected.isEmpty())
            QCOMPARE(QFileInfo(database).lastModified().toSecsSinceEpoch(), seed_time.toSecsSinceEpoch());
        QVERIFY(!QFileInfo::exists(database + QStringLiteral(".seeding")));
    }

    void seedCopyFailureIsRaised()
    {
        QTemporaryDir dir;
        const QString seed = dir.path() + QStringLiteral("/config.db");
        QVERIFY(write_file(seed, "seed"));
        // The database's folder is a file, so nothing can be copied into it.
        QVERIFY(write_file(dir.path() + QStringLiteral("/data"), "x"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 seed_agent_database(dir.path() + QStringLiteral("/data/config.db"), {seed}));
    }
};

QTEST_GUILESS_MAIN(TestAgentPaths)
#include "tst_agent_paths.moc"
