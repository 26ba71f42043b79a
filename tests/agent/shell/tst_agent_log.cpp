#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

#include "agent/shell/agent_log.h"
#include "shell_test_support.h"

using namespace tarnwick::agent;
using namespace tarnwick::agent::test;

namespace {

qint64 entry_length(const std::string& message)
{
    return static_cast<qint64>(AgentLog::format_entry(QDateTime::currentDateTime(), message).size());
}

QString older(const QString& dir, int n)
{
    return dir + QStringLiteral("/agent.log.") + QString::number(n);
}

} // namespace

class TestAgentLog : public QObject {
    Q_OBJECT
private slots:
    void entryHasTimeStampBlankAndMessage()
    {
        const QDateTime at(QDate(2026, 3, 5), QTime(8, 4, 9, 731));
        QCOMPARE(QString::fromStdString(AgentLog::format_entry(at, "Starting agent")),
                 QStringLiteral("2026-03-05 08:04:09 Starting agent\n"));
    }

    void rotatesOnlyWhenTheEntryWouldPassTheLimit_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("over"); // bytes by which the existing log plus the entry pass the limit
        QTest::addColumn<bool>("rotates");
        QTest::newRow("exactly-at-limit") << "Agent started" << qint64(0) << false;
        QTest::newRow("one-byte-over") << "Agent started" << qint64(1) << true;
        QTest::newRow("multi-line-at-limit") << "Unhandled exception\nframe one\nframe two" << qint64(0) << false;
        QTest::newRow("multi-line-one-over") << "Unhandled exception\nframe one\nframe two" << qint64(1) << true;
        QTest::newRow("non-ascii-counts-utf8-bytes") << QStringLiteral("Raum \u00e4\u00f6\u00fc") << qint64(1) << true;
    }
    void rotatesOnlyWhenTheEntryWouldPassTheLimit()
    {
        QFETCH(QString, message);
        QFETCH(qint64, over);
        QFETCH(bool, rotates);
        QTemporaryDir dir;
        const QString log_file = dir.path() + QStringLiteral("/agent.log");
        const std::string text = message.toStdString();
        const qint64 existing = AGENT_LOG_MAX_BYTES - entry_length(text) + over;
        QVERIFY(write_file(log_file, QByteArray(existing, 'x')));

        AgentLog log([&] { return dir.path(); });
        log.write(text);

        if (rotates) {
            QCOMPARE(QFileInfo(older(dir.path(), 1)).size(), existing);
            QCOMPARE(QFileInfo(log_file).size(), entry_length(text));
        } else {
            QVERIFY(!QFileInfo::exists(older(dir.path(), 1)));
            QCOMPARE(QFileInfo(log_file).size(), AGENT_LOG_MAX_BYTES + over);
        }
    }

    void rotationShiftsFiveOlderFilesAndDropsTheOldest()
    {
        QTemporaryDir dir;
        const QString log_file = dir.path() + QStringLiteral("/agent.log");
        for (int n = 1; n <= 5; ++n)
            QVERIFY(write_file(older(dir.path(), n), "old " + QByteArray::number(n)));
        const QByteArray current(AGENT_LOG_MAX_BYTES, 'c');
        QVERIFY(write_file(log_file, current));

        AgentLog log([&] { return dir.path(); });
        log.write("next");

        QCOMPARE(read_file(older(dir.path(), 1)), current);
        for (int n = 2; n <= 5; ++n)
            QCOMPARE(read_file(older(dir.path(), n)), "old " + QByteArray::number(n - 1));
        QVERIFY(!QFileInfo::exists(older(dir.path(), 6)));
        QVERIFY(read_file(log_file).endsWith(" next\n"));
    }

    void rotationWithGapsMovesWhatExists()
    {
        QTemporaryDir dir;
        QVERIFY(write_file(older(dir.path(), 2), "old 2"));
        QVERIFY(write_file(dir.path() + QStringLiteral("/agent.log"), QByteArray(AGENT_LOG_MAX_BYTES, 'c')));

        AgentLog log([&] { return dir.path(); });
        log.write("next");

        QCOMPARE(QFileInfo(older(dir.path(), 1)).size(), AGENT_LOG_MAX_BYTES);
        QVERIFY(!QFileInfo::exists(older(dir.path(), 2)));
        QCOMPARE(read_file(older(dir.path(), 3)), QByteArray("old 2"));
    }

    void multiLineEntryKeepsItsLinesInOrder()
    {
        QTemporaryDir dir;
        AgentLog log([&] { return dir.path() + QStringLiteral("/logs"); });
        log.write("first");
        log.write("Unhandled exception\nstd::runtime_error: boom\r\n  at frame\n");
        const QString text = QString::fromUtf8(read_file(dir.path() + QStringLiteral("/logs/agent.log")));
        static const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first\\n"
                           "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Unhandled exception\\nstd::runtime_error: "
                           "boom\\n  at frame\\n\\n$"));
        QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
    }

    void fileSystemErrorsLoseTheEntrySilently()
    {
        QTemporaryDir dir;
        const QString blocker = dir.path() + QStringLiteral("/not-a-folder");
        QVERIFY(write_file(blocker, "file"));
        AgentLog under_a_file([&] { return blocker + QStringLiteral("/logs"); });
        under_a_file.write("lost");
        AgentLog throwing([]() -> QString { throw std::runtime_error("no data folder"); });
        throwing.write("lost too");
        QCOMPARE(read_file(blocker), QByteArray("file"));
    }

    void logAgentWritesUnderTheDataFolder()
    {
        QTemporaryDir dir;
        ScopedEnv program_data("PROGRAMDATA", dir.path().toUtf8());
        log_agent("Starting agent listener on 0.0.0.0:9001");
        log_agent(QStringLiteral("second"));
        const QByteArray text = read_file(log_file_under(dir.path()));
        QVERIFY2(text.contains(" Starting agent listener on 0.0.0.0:9001\n"), text.constData());
        QVERIFY(text.endsWith(" second\n"));
    }

    void concurrentWritersNeverInterleaveEntries()
    {
        QTemporaryDir dir;
        // Small limit so that rotations run while other threads append.
        AgentLog log([&] { return dir.path(); }, 4096, 5);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < 100; ++i)
                    log.write("writer " + std::to_string(t) + " entry " + std::to_string(i) + "\nsecond line");
            });
        for (auto& writer : writers)
            writer.join();
        static const QRegularExpression entry(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d writer \\d entry \\d+$"));
        QStringList names = {QStringLiteral("agent.log")};
        for (int n = 1; n <= 5; ++n)
            names << QStringLiteral("agent.log.") + QString::number(n);
        for (const QString& name : names) {
            const QString path = dir.path() + "/" + name;
            QVERIFY2(QFileInfo(path).size() <= 4096, qPrintable(name));
            const QStringList lines = QString::fromUtf8(read_file(path)).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size() % 2, 0);
            for (qsizetype i = 0; i < lines.size(); i += 2) {
                QVERIFY2(entry.match(lines[i]).hasMatch(), qPrintable(lines[i]));
                QCOMPARE(lines[i + 1], QStringLiteral("second line"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestAgentLog)
#include "tst_agent_log.moc"
