#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "agent/core/logger.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

class LoggerTest : public QObject {
    Q_OBJECT

private slots:
    void recordIsOneJsonLine()
    {
        LogRecord r;
        r.timestamp = "2026-03-15T08:14:29.123Z";
        r.level = LogLevel::Warning;
        r.logger = "tarnwick";
        r.message = "disk almost full";
        r.module = "usb_worker";
        r.function = "poll";
        r.line = 42;
        r.extra = tarnwick::protocol::parse_json_text(R"({"drive": "E:", "_private": 1, "level": "shadowed"})");
        r.exception = "Traceback";
        QCOMPARE(format_json_record(r),
                 std::string(R"({"timestamp": "2026-03-15T08:14:29.123Z", "level": "WARNING", "logger": "tarnwick", )"
                             R"("message": "disk almost full", "module": "usb_worker", "function": "poll", )"
                             R"("line": 42, "drive": "E:", "exception": "Traceback"})"));
    }

    void setupGivesOneDebugLoggerWithItsFile()
    {
        QTemporaryDir dir;
        std::ostringstream printed;
        std::streambuf* old = std::cout.rdbuf(printed.rdbuf());
        JsonLogger& first = setup_logger(dir.path().toStdString());
        JsonLogger& second = setup_logger(dir.filePath("other").toStdString());
        std::cout.rdbuf(old);
        QCOMPARE(&first, &second);
        QCOMPARE(&first, &JsonLogger::named("tarnwick"));
        QCOMPARE(printed.str(), "Setting up logger at " + dir.path().toStdString() + "\nSetting up logger at " +
                                    dir.filePath("other").toStdString() + "\n");
        first.log(LogLevel::Debug, "hello", tarnwick::protocol::parse_json_text(R"({"pc": "LAB-07"})"));
        log_uncaught_exception(first, std::make_exception_ptr(std::runtime_error("boom")));
        QVERIFY(!QFile::exists(dir.filePath("other/tarnwick.json.log")));

        const QStringList lines =
            QString::fromStdString(read_text(dir.filePath("tarnwick.json.log").toStdString())).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2], QString());
        const Json hello = tarnwick::protocol::parse_json_text(lines[0].toStdString());
        QCOMPARE(hello["level"].get<std::string>(), std::string("DEBUG"));
        QCOMPARE(hello["logger"].get<std::string>(), std::string("tarnwick"));
        QCOMPARE(hello["message"].get<std::string>(), std::string("hello"));
        QCOMPARE(hello["module"].get<std::string>(), std::string("tst_logger"));
        QCOMPARE(hello["pc"].get<std::string>(), std::string("LAB-07"));
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(QString::fromStdString(hello["timestamp"].get<std::string>()))
                    .hasMatch());
        const Json crash = tarnwick::protocol::parse_json_text(lines[1].toStdString());
        QCOMPARE(crash["level"].get<std::string>(), std::string("CRITICAL"));
        QCOMPARE(crash["message"].get<std::string>(), std::string("Uncaught exception"));
        QVERIFY(crash["exception"].get<std::string>().find("boom") != std::string::npos);
    }

    void fileRotatesBeforeReachingItsLimit_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<bool>("rotates");
        // The entry below is 10 bytes with its line break; the limit is 100.
        QTest::newRow("fits") << 89 << false;
        QTest::newRow("would-reach-limit") << 90 << true;
        QTest::newRow("empty-file-never-rotates") << 0 << false;
    }
    void fileRotatesBeforeReachingItsLimit()
    {
        QFETCH(int, existing);
        QFETCH(bool, rotates);
        QTemporaryDir dir;
        const fs::path log = dir.filePath("t.log").toStdString();
        const std::string old(static_cast<std::size_t>(existing), 'o');
        write_text(log, old);
        for (int n = 1; n <= 3; ++n)
            write_text(log.string() + "." + std::to_string(n), "older " + std::to_string(n));
        RotatingJsonFile file(log, 100, 3);
        file.write_line("123456789");
        if (rotates) {
            QCOMPARE(read_text(log), std::string("123456789\n"));
            QCOMPARE(read_text(log.string() + ".1"), old);
            QCOMPARE(read_text(log.string() + ".2"), std::string("older 1"));
            QCOMPARE(read_text(log.string() + ".3"), std::string("older 2"));
            QVERIFY(!fs::exists(log.string() + ".4"));
        } else {
            QCOMPARE(read_text(log), old + "123456789\n");
            QCOMPARE(read_text(log.string() + ".1"), std::string("older 1"));
        }
    }

    void belowLevelOrWithoutFileNothingIsWritten()
    {
        JsonLogger& quiet = JsonLogger::named("quiet");
        QVERIFY(!quiet.has_handlers());
        quiet.log(LogLevel::Critical, "nowhere to go");
        QTemporaryDir dir;
        quiet.add_file(std::make_unique<RotatingJsonFile>(dir.filePath("q.log").toStdString(), 0, 0));
        quiet.log(LogLevel::Info, "below warning");
        QVERIFY(!QFile::exists(dir.filePath("q.log")));
        quiet.log(LogLevel::Error, "kept");
        QVERIFY(read_text(dir.filePath("q.log").toStdString()).find("\"kept\"") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(LoggerTest)
#include "tst_logger.moc"
