#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/crypto.h"
#include "server/app/agent_maintenance.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

void write_file(const QString& path, qint64 size, char fill = 'x')
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, fill));
}

std::vector<std::string> relative_paths(const DistributionBuild& build)
{
    std::vector<std::string> out;
    for (const auto& f : build.files)
        out.push_back(f["relative_path"].get<std::string>());
    return out;
}

} // namespace

class TestAgentMaintenance : public QObject {
    Q_OBJECT
private slots:
    void httpsTest_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://updates.lab/manifest.json" << true;
        QTest::newRow("blank-and-case") << "  HTTPS://Updates.lab/m " << true;
        QTest::newRow("http") << "http://updates.lab/m" << false;
        QTest::newRow("ftp") << "ftp://updates.lab/m" << false;
        QTest::newRow("empty") << "" << false;
    }
    void httpsTest()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(looks_like_http_url(url.toStdString()), accepted);
    }

    void updateConfigChecks()
    {
        QVERIFY(update_config_problem(Json{{"version_url", "https://a/m"}, {"app_url", ""}}).empty());
        QVERIFY(update_config_problem(Json{{"version_url", "ftp://a/m"}}).find("manifest") != std::string::npos);
        QVERIFY(update_config_problem(Json{{"version_url", "https://a/m"}, {"app_url", "http://a/i.exe"}})
                    .find("installer") != std::string::npos);
        QCOMPARE(update_question("install_update").title, std::string("Update All Agents"));
        QCOMPARE(update_question("check_update").text,
                 std::string("Check all connected agents for available updates?"));
        QCOMPARE(update_question("set_update_config").title, std::string("Push Update Config"));
    }

    void limitIsSixtyFivePercentOfAMessage() { QCOMPARE(distribution_raw_limit(), std::int64_t(681574)); }

    void folderSentFromItsOwnNameDown()
    {
        QTemporaryDir dir;
        write_file(dir.filePath("lab1/a/b.txt"), 3, 'b');
        write_file(dir.filePath("lab1/top.txt"), 2, 't');
        write_file(dir.filePath("single.txt"), 1, 's');
        const auto build =
            build_distribution_files({dir.filePath("lab1").toStdString(), dir.filePath("single.txt").toStdString(),
                                      dir.filePath("missing").toStdString()});
        QVERIFY(!build.too_large);
        QCOMPARE(relative_paths(build), (std::vector<std::string>{"lab1/a/b.txt", "lab1/top.txt", "single.txt"}));
        QCOMPARE(build.raw_total, std::int64_t(6));
        QCOMPARE(build.files[0]["size"], Json(3));
        QCOMPARE(build.files[0]["data"], Json(platform::base64_encode("bbb")));
    }

    void oversizedSourcesAreRefused_data()
    {
        QTest::addColumn<bool>("as_folder");
        QTest::newRow("two-files") << false;
        QTest::newRow("one-folder") << true;
    }
    void oversizedSourcesAreRefused()
    {
        QFETCH(bool, as_folder);
        QTemporaryDir dir;
        write_file(dir.filePath("big/one.bin"), 400000);
        write_file(dir.filePath("big/two.bin"), 400000);
        std::vector<std::string> sources;
        if (as_folder)
            sources = {dir.filePath("big").toStdString()};
        else
            sources = {dir.filePath("big/one.bin").toStdString(), dir.filePath("big/two.bin").toStdString()};
        const auto build = build_distribution_files(sources);
        QVERIFY(build.too_large);
        // The second file is refused before it is read.
        QCOMPARE(build.files.size(), std::size_t(1));
    }

    void symbolicLinksAreNotFollowed()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        write_file(outside.filePath("secret.txt"), 5);
        write_file(dir.filePath("share/real.txt"), 1);
        QVERIFY(QFile::link(outside.filePath("secret.txt"), dir.filePath("share/link.txt")));
        QVERIFY(QFile::link(outside.path(), dir.filePath("share/linked_dir")));
        QVERIFY(QFile::link(outside.filePath("secret.txt"), dir.filePath("top_link.txt")));
        const auto build =
            build_distribution_files({dir.filePath("share").toStdString(), dir.filePath("top_link.txt").toStdString()});
        QCOMPARE(relative_paths(build), std::vector<std::string>{"share/real.txt"});
    }

    void deleteSummary_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("summary");
        QTest::newRow("recycle-only") << R"({"empty_recycle_bin": true, "roots": [], "targets": []})"
                                      << "empty Recycle Bin in Recycle Bin";
        QTest::newRow("file-in-roots") << R"({"roots": ["D:\\Data", "E:\\Temp"], "file_name": "report.docx"})"
                                       << "report.docx in D:\\Data, E:\\Temp";
        QTest::newRow("everything") << R"({"roots": ["C:\\"], "delete_everything": true})"
                                    << "everything in C:\\";
        QTest::newRow("blank-targets") << R"({"roots": [" "], "targets": ["", "C:\\x"], "empty_recycle_bin": true})"
                                       << "- in Recycle Bin, C:\\x";
        QTest::newRow("nothing") << R"({})"
                                 << "- in -";
    }
    void deleteSummary()
    {
        QFETCH(QString, params);
        QFETCH(QString, summary);
        QCOMPARE(QString::fromStdString(delete_command_summary(Json::parse(params.toStdString()))), summary);
    }

    void deleteParamsAndLogLines()
    {
        const auto dry = Json::parse(R"({"target_mode": "all", "dry_run": true, "roots": ["C:\\"], "targets": ["x"],
                                        "delete_everything": true, "admin_pin": "1234"})");
        const auto dry_params = delete_command_params(dry);
        QVERIFY(!dry_params.contains("target_mode"));
        QVERIFY(!dry_params.contains("confirm"));
        QCOMPARE(delete_log_line(dry_params, {"ALL"}), std::string("DRY RUN [ALL] targets=2 everything in C:\\, x"));
        QVERIFY(delete_log_line(dry_params, {"ALL"}).find("1234") == std::string::npos);

        const auto real = delete_command_params(Json::parse(R"({"dry_run": false, "file_name": "a.txt"})"));
        QCOMPARE(real["confirm"], Json(true));
        QCOMPARE(delete_log_line(real, {"PC-1", "PC-2"}), std::string("DELETE [PC-1, PC-2] targets=0 a.txt in -"));
        QCOMPARE(delete_confirmation_text({"PC-1", "PC-2"}, "a.txt in -"),
                 std::string("This will delete files on PC-1, PC-2.\n\nTargets:\na.txt in -\n\nContinue?"));
    }

    void requestsSplitAndTargets()
    {
        const auto collect = split_collect_request(
            Json::parse(R"({"target_mode": "all", "server_save_dir": "/srv/in", "mode": "paths", "paths": ["a"]})"));
        QCOMPARE(collect.target_mode, std::string("all"));
        QCOMPARE(collect.save_dir, std::string("/srv/in"));
        QCOMPARE(collect.params, Json::parse(R"({"mode": "paths", "paths": ["a"]})"));
        QCOMPARE(collect_log_line(collect.params, collect.save_dir, {"ALL"}),
                 std::string("COLLECT [ALL] mode=paths save_to=/srv/in"));
        QCOMPARE(collect_log_line(Json::object(), "", {"PC"}), std::string("COLLECT [PC] mode=search save_to=default"));
        QCOMPARE(split_request(Json::parse(R"({"mode": "text"})")).target_mode, std::string("selected"));
        QCOMPARE(request_targets("selected", {"A", "B"}), (std::vector<std::string>{"A", "B"}));
        QCOMPARE(request_targets("selected", {}), std::vector<std::string>{"ALL"});
        QCOMPARE(request_targets("all", {"A"}), std::vector<std::string>{"ALL"});
        QCOMPARE(status_content_log_line(Json::object(), {"A"}), std::string("STATUS [A] mode=summary"));
        QCOMPARE(distribute_log_line(2, 10, true, {"A"}),
                 std::string("DISTRIBUTE [A] files=2 bytes=10 replace_existing=yes"));
    }

    void powerQuestions()
    {
        const std::vector<std::string> six{"A", "B", "C", "D", "E", "F"};
        QCOMPARE(power_names_text(six), std::string("A, B, C, D and 2 more"));
        QCOMPARE(power_names_text({"A", "B"}), std::string("A, B"));
        QCOMPARE(power_question_text(PowerAction::reboot, six),
                 std::string("Reboot 6 selected PC(s)?\n\nA, B, C, D and 2 more\n\nUsers may lose unsaved work."));
        QCOMPARE(power_question_title(PowerAction::shutdown), std::string("Shut Down Selected PCs"));
        QCOMPARE(power_params(), Json::parse(R"({"delay_seconds": 15})"));
        QCOMPARE(power_log_line(PowerAction::shutdown, {"A"}), std::string("SHUTDOWN [A] scheduled in 15 seconds"));
        QCOMPARE(power_command(PowerAction::reboot), std::string("reboot"));
    }
};

QTEST_GUILESS_MAIN(TestAgentMaintenance)
#include "tst_agent_maintenance.moc"
