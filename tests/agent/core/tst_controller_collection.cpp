// File collection: gathering by folder search or paths, limits, the one-at-a-time rule and the
// drop point, with files sent only to the requesting monitor.

#include <QSignalSpy>
#include <QTest>

#include <set>
#include <thread>

#include "agent/core/collection_commands.h"
#include "agent/core/command_params.h"
#include "agent/core/file_collection.h"
#include "agent/core/file_paths.h"
#include "tests/agent/core/files_rig.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;

namespace {

// Replaces "@" at the start of each text of `list` by the temporary folder.
Json rooted(const Json& list, const QString& root)
{
    Json out = Json::array();
    for (const auto& v : list) {
        std::string t = v.get<std::string>();
        if (!t.empty() && t[0] == '@')
            t = root.toStdString() + t.substr(1);
        out.push_back(t);
    }
    return out;
}

std::multiset<std::string> sent_filenames(const FilesTransport& transport)
{
    std::multiset<std::string> out;
    for (const Json& m : transport.of_type("file_start"))
        out.insert(protocol::string_or(m, "filename"));
    return out;
}

} // namespace

class TestControllerCollection : public QObject {
    Q_OBJECT

private slots:
    void collects_data()
    {
        QTest::addColumn<Json>("params");
        QTest::addColumn<int>("collected");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("names");

        const Json work = Json::array({"@/work"});
        QTest::newRow("search-extension-pdf")
            << Json{{"roots", work}, {"extensions", "pdf"}} << 2 << 0 << "" << QStringList{"a.pdf", "b.PDF"};
        QTest::newRow("default-mode-is-search")
            << Json{{"mode", "  SEARCH "}, {"roots", work}, {"extensions", Json::array({".PDF", " txt ", ""})}} << 4
            << 0 << "" << QStringList{"a.pdf", "b.PDF", "c.txt", "deep.txt"};
        QTest::newRow("comma-separated-text") << Json{{"roots", work}, {"extensions", "txt, .pdf"}} << 4 << 0 << ""
                                              << QStringList{"a.pdf", "b.PDF", "c.txt", "deep.txt"};
        QTest::newRow("max-files-1") << Json{{"roots", work}, {"extensions", "pdf"}, {"max_files", 1}} << 1 << 0 << ""
                                     << QStringList{};
        QTest::newRow("max-files-0-is-default") << Json{{"roots", work}, {"extensions", "pdf"}, {"max_files", 0}} << 2
                                                << 0 << "" << QStringList{"a.pdf", "b.PDF"};
        QTest::newRow("max-files-negative") << Json{{"roots", work}, {"max_files", -1}} << 0 << 0
                                            << "No files matched collection request" << QStringList{};
        QTest::newRow("max-file-bytes") << Json{{"roots", work}, {"extensions", "txt"}, {"max_file_bytes", 6}} << 1 << 1
                                        << "" << QStringList{"c.txt"};
        QTest::newRow("paths-missing-and-existing")
            << Json{{"mode", "paths"}, {"paths", Json::array({"@/nothing-here.pdf", "", "@/work/c.txt"})}} << 1 << 0
            << "" << QStringList{"c.txt"};
        QTest::newRow("paths-folder-walks") << Json{{"mode", "paths"}, {"paths", Json::array({"@/work/sub"})}} << 1 << 0
                                            << "" << QStringList{"deep.txt"};
        QTest::newRow("unknown-mode") << Json{{"mode", "archive"}, {"roots", work}} << 0 << 0
                                      << "No files matched collection request" << QStringList{};
        QTest::newRow("empty-roots") << Json{{"roots", Json::array()}} << 0 << 0
                                     << "No files matched collection request" << QStringList{};
        QTest::newRow("dot-file-never-matches-extension")
            << Json{{"mode", "paths"}, {"paths", Json::array({"@/dots/.profile"})}, {"extensions", "profile"}} << 0 << 0
            << "No files matched collection request" << QStringList{};
        QTest::newRow("dot-file-with-every-extension")
            << Json{{"mode", "paths"}, {"paths", Json::array({"@/dots/.profile"})}} << 1 << 0 << ""
            << QStringList{".profile"};
        QTest::newRow("links-to-folders-not-followed")
            << Json{{"roots", Json::array({"@/linked"})}} << 1 << 0 << "" << QStringList{"own.txt"};
    }
    void collects()
    {
        QFETCH(Json, params);
        QFETCH(int, collected);
        QFETCH(int, skipped);
        QFETCH(QString, message);
        QFETCH(QStringList, names);
        FilesRig rig;
        rig.write("work/a.pdf", "pdf-a");
        rig.write("work/b.PDF", "pdf-b");
        rig.write("work/c.txt", "text");
        rig.write("work/sub/deep.txt", "deeper text");
        rig.write("dots/.profile", "p");
        rig.write("linked/own.txt", "mine");
        QVERIFY(QFile::link(rig.temp.path() + "/work", rig.temp.path() + "/linked/elsewhere"));

        for (const char* key : {"roots", "paths"})
            if (params.contains(key))
                params[key] = rooted(params[key], rig.temp.path());
        params["_collection_monitor"] = FilesRig::monitor();
        const Json result = rig.controller->collect_files(params);

        Json expected{{"collected", collected}, {"skipped", skipped}};
        if (!message.isEmpty())
            expected["message"] = message.toStdString();
        QCOMPARE(result, expected);
        if (!names.isEmpty()) {
            std::multiset<std::string> wanted;
            for (const QString& n : names)
                wanted.insert(n.toStdString());
            QCOMPARE(sent_filenames(rig.transport), wanted);
        }
        QCOMPARE(static_cast<int>(rig.transport.of_type("file_end").size()), collected);
        for (const auto& s : rig.transport.sent()) {
            QVERIFY(!s.to_all);
            QCOMPARE(protocol::string_or(s.identity, "id"), std::string("mon-a"));
            if (protocol::string_or(s.message, "type") == "file_start") {
                QCOMPARE(protocol::string_or(s.message, "kind"), std::string("collected_file"));
                QVERIFY(protocol::string_or(s.message, "id").rfind("collect-", 0) == 0);
            }
        }
    }

    void largeFileIsSkippedUnread()
    {
        FilesRig rig;
        const QString path = rig.temp.path() + "/big.iso";
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(200ll * 1024 * 1024)); // sparse: nothing is written
        big.close();
        const Json result = rig.controller->collect_files(Json{{"mode", "paths"},
                                                               {"paths", Json::array({path.toStdString()})},
                                                               {"_collection_monitor", FilesRig::monitor()}});
        QCOMPARE(result, (Json{{"collected", 0}, {"skipped", 1}}));
        QVERIFY(rig.transport.sent().empty());
    }

    void requiresTheRequestingMonitor_data()
    {
        QTest::addColumn<Json>("params");
        QTest::newRow("absent") << Json{{"roots", Json::array({"/"})}};
        QTest::newRow("null") << Json{{"_collection_monitor", nullptr}};
        QTest::newRow("empty") << Json{{"_collection_monitor", Json::object()}};
        QTest::newRow("drop-point-too") << Json{{"mode", "drop_point"}};
    }
    void requiresTheRequestingMonitor()
    {
        QFETCH(Json, params);
        FilesRig rig;
        QSignalSpy drops(rig.controller.get(), &LocalAgentController::drop_point_requested);
        try {
            rig.controller->collect_files(params);
            QFAIL("the collection should fail");
        } catch (const CommandError& e) {
            QCOMPARE(std::string(e.what()), std::string("Collection requires a requesting monitor connection"));
        }
        QCOMPARE(drops.count(), 0);
        QVERIFY(rig.transport.sent().empty());
    }

    void secondCollectionIsBusy()
    {
        FilesRig rig;
        rig.write("work/a.txt", "a");
        rig.write("work/b.txt", "b");
        const Json params{{"roots", Json::array({(rig.temp.path() + "/work").toStdString()})},
                          {"_collection_monitor", FilesRig::monitor("mon-a")}};
        Json inner;
        rig.transport.before_send = [&](const Json& m) {
            if (inner.is_null() && protocol::string_or(m, "type") == "file_start") {
                // A drop on the GUI thread while the command collects.
                std::thread other([&] {
                    inner = rig.controller->collect_dropped_paths(
                        Json::array({(rig.temp.path() + "/work/a.txt").toStdString()}),
                        Json{{"_collection_monitor", FilesRig::monitor("mon-b")}});
                });
                other.join();
            }
        };
        const Json outer = rig.controller->collect_files(params);
        QCOMPARE(outer, (Json{{"collected", 2}, {"skipped", 0}}));
        QCOMPARE(inner, (Json{{"collected", 0},
                              {"skipped", 0},
                              {"busy", true},
                              {"message", "Another file collection is already running"}}));
        for (const auto& s : rig.transport.sent())
            QCOMPARE(protocol::string_or(s.identity, "id"), std::string("mon-a"));

        // Once the first has finished, the lock is free again.
        rig.transport.before_send = nullptr;
        const Json again = rig.controller->collect_files(params);
        QCOMPARE(again, (Json{{"collected", 2}, {"skipped", 0}}));
    }

    void requesterLeavingMidwaySkipsTheRest()
    {
        FilesRig rig;
        for (const char* name : {"1.txt", "2.txt", "3.txt"})
            rig.write(QString("work/") + name, "data");
        int starts = 0;
        rig.transport.before_send = [&](const Json& m) {
            // The monitor goes away once the first file has been delivered.
            if (protocol::string_or(m, "type") == "file_start" && ++starts == 2)
                rig.transport.close_connection("mon-a");
        };
        const Json result =
            rig.controller->collect_files(Json{{"roots", Json::array({(rig.temp.path() + "/work").toStdString()})},
                                               {"_collection_monitor", FilesRig::monitor("mon-a")}});
        QCOMPARE(result, (Json{{"collected", 1}, {"skipped", 2}}));
        QCOMPARE(rig.transport.of_type("file_start").size(), std::size_t(1));
        for (const auto& s : rig.transport.sent())
            QVERIFY(!s.to_all);
    }

    void dropPointCollectsIntoTheRequester()
    {
        FilesRig rig;
        const QString file = rig.write("dropped/work.docx", "essay");
        QSignalSpy drops(rig.controller.get(), &LocalAgentController::drop_point_requested);
        const Json params{{"mode", " Drop_Point "},
                          {"title", "Hand in"},
                          {"message", "Drop your essay"},
                          {"defer_submission", true},
                          {"_collection_monitor", FilesRig::monitor("mon-b")}};
        QCOMPARE(rig.controller->collect_files(params), (Json{{"drop_point", true}, {"message", "Drop point shown"}}));
        QCOMPARE(drops.count(), 1);
        const Json shown = drops.at(0).at(0).value<Json>();
        QCOMPARE(shown, params);
        QVERIFY(rig.transport.sent().empty());

        const Json result = rig.controller->collect_dropped_paths(
            Json::array({file.toStdString(), (rig.temp.path() + "/none").toStdString()}), shown);
        QCOMPARE(result, (Json{{"collected", 1}, {"skipped", 0}}));
        QCOMPARE(drops.count(), 1);
        for (const auto& s : rig.transport.sent())
            QCOMPARE(protocol::string_or(s.identity, "id"), std::string("mon-b"));
        QCOMPARE(sent_filenames(rig.transport), (std::multiset<std::string>{"work.docx"}));
    }

    void homeFolderShorthand()
    {
        FilesRig rig;
        rig.write("home/Documents/notes.txt", "n");
        const Json result = rig.controller->collect_files(
            Json{{"roots", Json::array({"~/Documents"})}, {"_collection_monitor", FilesRig::monitor()}});
        QCOMPARE(result, (Json{{"collected", 1}, {"skipped", 0}}));
    }

    void extensionsOfNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "report.PDF"
                               << ".pdf";
        QTest::newRow("last-dot") << "archive.tar.gz"
                                  << ".gz";
        QTest::newRow("none") << "Makefile"
                              << "";
        QTest::newRow("only-leading-dot") << ".profile"
                                          << "";
        QTest::newRow("hidden-with-extension") << ".notes.txt"
                                               << ".txt";
        QTest::newRow("trailing-dot") << "odd."
                                      << ".";
    }
    void extensionsOfNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QCOMPARE(QString::fromStdString(file_extension(name)), extension);
    }

    // A junction reads as a folder; the collection walk never enters one.
    void junctionsAreNotEntered()
    {
        FilesRig rig;
        rig.write("work/a.pdf");
        rig.write("work/linked/b.pdf");
        rig.write("work/linked/deeper/c.pdf");
        rig.write("work/own/d.pdf");
        const std::filesystem::path junction = to_fs_path(rig.temp.path() + "/work/linked");
        FileServices services;
        services.is_junction = [junction](const std::filesystem::path& p) { return p == junction; };
        ControllerContext context("LAB-PC07", &rig.transport);
        context.set_file_services(std::move(services));
        FileStreamCommands files(context);
        CollectionCommands collection(context, files);

        const Json result =
            collection.collect_files(Json{{"roots", Json::array({(rig.temp.path() + "/work").toStdString()})},
                                          {"_collection_monitor", FilesRig::monitor()}});
        QCOMPARE(result, (Json{{"collected", 2}, {"skipped", 0}}));
        QCOMPARE(sent_filenames(rig.transport), (std::multiset<std::string>{"a.pdf", "d.pdf"}));
    }
};

QTEST_GUILESS_MAIN(TestControllerCollection)
#include "tst_controller_collection.moc"
