// File distribution and remote deletion: safe relative paths, the confirmation and PIN rules,
// targets, protected folders, the item budget, links and the closing of holder processes. Every
// deletion happens inside a temporary folder; protected folders are only ever tried in dry runs.

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "agent/core/command_params.h"
#include "agent/core/deletion_commands.h"
#include "agent/core/file_deletion.h"
#include "agent/core/file_paths.h"
#include "agent/core/sqlite_config_database.h"
#include "agent/core/file_distribution.h"
#include "platform/recycle_bin.h"
#include "tests/agent/core/files_rig.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;

namespace {

// The parameters of a deletion that passes the confirmation and the PIN.
Json confirmed(Json params)
{
    params["confirm"] = true;
    params["admin_pin"] = "2468";
    return params;
}

std::string native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

std::vector<std::string> texts_of(const std::vector<FileDeletion::Target>& targets)
{
    std::vector<std::string> out;
    for (const auto& t : targets)
        out.push_back(t.recycle_bin ? std::string("<recycle_bin>") : t.text.toStdString());
    return out;
}

} // namespace

class TestControllerDeletion : public QObject {
    Q_OBJECT

    // A rig whose admin password is "2468" and whose paths are never on the system drive.
    static void prepare(FilesRig& rig, bool system_drive = false)
    {
        rig.database.set_app("admin_password", "2468");
        FileServices services;
        services.processes = &rig.processes;
        services.empty_recycle_bin = [&rig] {
            if (!rig.bin_error.empty())
                throw std::runtime_error(rig.bin_error);
            ++rig.bin_empties;
        };
        services.verify_password = [](const std::string& entered, const std::string& stored) {
            return !stored.empty() && entered == stored;
        };
        services.on_system_drive = [system_drive](const QString&) { return system_drive; };
        rig.controller->set_file_services(std::move(services));
    }

private slots:
    // ---- Distribution

    void safeRelativePaths_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("safe");
        QTest::newRow("parent-parts") << "../../Windows/x.dll"
                                      << "Windows/x.dll";
        QTest::newRow("drive") << "C:\\Users\\x.txt"
                               << "C_/Users/x.txt";
        QTest::newRow("drive-without-separator") << "D:notes.txt"
                                                 << "D_/notes.txt";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "etc/passwd";
        QTest::newRow("outer-dots") << ".hidden/..x.."
                                    << "hidden/x";
        QTest::newRow("share") << "\\\\server\\share\\x.txt"
                               << "_server_share_/x.txt";
        QTest::newRow("reserved-runs") << "a<b>:c?.txt"
                                       << "a_b_c_.txt";
        QTest::newRow("reserved-run-once") << "q\"|*z"
                                           << "q_z";
        QTest::newRow("blanks-trimmed") << " spaced / name .txt "
                                        << "spaced/name .txt";
        QTest::newRow("doubled-separators") << "a//b\\\\c"
                                            << "a/b/c";
        QTest::newRow("nothing-left") << "../.. / ."
                                      << "file";
        QTest::newRow("empty") << ""
                               << "file";
    }
    void safeRelativePaths()
    {
        QFETCH(QString, input);
        QFETCH(QString, safe);
        QCOMPARE(safe_relative_path(input), safe);
    }

    void distributesUnderDestination()
    {
        FilesRig rig;
        const QString dest = rig.temp.path() + "/dest";
        const Json result = rig.controller->distribute_files(
            Json{{"destination_dir", dest.toStdString()},
                 {"files", Json::array({Json{{"relative_path", "../../notes.txt"}, {"data", "aGVs\nbG8="}},
                                        Json{{"name", "sub/dir/b.bin"}, {"data", platform::base64_encode("bee")}},
                                        Json{{"relative_path", ""}, {"name", "c.txt"}},
                                        Json{{"relative_path", "bad.txt"}, {"data", "abcde"}}})}});
        QCOMPARE(result.value("saved", -1), 3);
        QCOMPARE(result.value("skipped", -1), 1);
        QCOMPARE(result.value("skipped_items", Json()),
                 (Json::array({Json{{"target", "bad.txt"}, {"reason", "Invalid Base64 data"}}})));
        QCOMPARE(result.value("replace_existing", true), false);
        QCOMPARE(protocol::string_or(result, "destination"), native(dest));
        QFile notes(dest + "/notes.txt");
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("hello"));
        QVERIFY(QFileInfo::exists(dest + "/sub/dir/b.bin"));
        QCOMPARE(QFileInfo(dest + "/c.txt").size(), 0);
        QVERIFY(!QFileInfo::exists(rig.temp.path() + "/notes.txt"));
    }

    void existingTargetsNeedReplace()
    {
        FilesRig rig;
        const QString dest = rig.temp.path() + "/dest";
        rig.write("dest/sheet.txt", "old");
        Json params{
            {"destination_dir", dest.toStdString()},
            {"files", Json::array({Json{{"relative_path", "sheet.txt"}, {"data", platform::base64_encode("new")}}})}};
        Json result = rig.controller->distribute_files(params);
        QCOMPARE(result.value("saved", -1), 0);
        QCOMPARE(result.value("skipped_items", Json()),
                 (Json::array({Json{{"target", native(dest + "/sheet.txt")}, {"reason", "already exists"}}})));

        params["replace_existing"] = "yes";
        result = rig.controller->distribute_files(params);
        QCOMPARE(result.value("saved", -1), 1);
        QCOMPARE(result.value("replace_existing", false), true);
        QFile f(dest + "/sheet.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
    }

    void defaultAndHomeDestinations_data()
    {
        QTest::addColumn<Json>("destination");
        QTest::addColumn<QString>("folder");
        QTest::newRow("absent") << Json() << "home/Downloads/Tarnwick Files";
        QTest::newRow("blank") << Json("   ") << "home/Downloads/Tarnwick Files";
        QTest::newRow("home-shorthand") << Json("~/Handouts") << "home/Handouts";
    }
    void defaultAndHomeDestinations()
    {
        QFETCH(Json, destination);
        QFETCH(QString, folder);
        FilesRig rig;
        Json params{{"files", Json::array({Json{{"name", "w.txt"}, {"data", "d29yaw=="}}})}};
        if (!destination.is_null())
            params["destination_dir"] = destination;
        const Json result = rig.controller->distribute_files(params);
        QCOMPARE(result.value("saved", -1), 1);
        QCOMPARE(protocol::string_or(result, "destination"), native(rig.temp.path() + "/" + folder));
        QVERIFY(QFileInfo::exists(rig.temp.path() + "/" + folder + "/w.txt"));
    }

    void linksInsideDestinationDoNotLeadOut()
    {
        FilesRig rig;
        const QString dest = rig.temp.path() + "/dest";
        QDir().mkpath(dest);
        QDir().mkpath(rig.temp.path() + "/outside");
        QVERIFY(QFile::link(rig.temp.path() + "/outside", dest + "/escape"));
        QVERIFY(QFile::link(rig.temp.path() + "/outside/target.txt", dest + "/direct.txt"));
        const Json result = rig.controller->distribute_files(
            Json{{"destination_dir", dest.toStdString()},
                 {"replace_existing", true},
                 {"files", Json::array({Json{{"relative_path", "escape/evil.txt"}, {"data", "eA=="}},
                                        Json{{"relative_path", "direct.txt"}, {"data", "eA=="}}})}});
        QCOMPARE(result.value("saved", -1), 0);
        QCOMPARE(result.value("skipped", -1), 2);
        QVERIFY(QDir(rig.temp.path() + "/outside").isEmpty());
    }

    // ---- Deletion: confirmation and PIN

    void confirmationAndPin_data()
    {
        QTest::addColumn<Json>("params");
        QTest::addColumn<bool>("database");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("dry-run-needs-nothing") << Json{{"dry_run", true}} << true << "2468"
                                               << "";
        QTest::newRow("dry-run-without-database") << Json{{"dry_run", "1"}} << false << ""
                                                  << "";
        QTest::newRow("no-confirm") << Json::object() << true << "2468"
                                    << "File deletion requires confirm=true";
        QTest::newRow("confirm-false-text") << Json{{"confirm", "no"}, {"admin_pin", "2468"}} << true << "2468"
                                            << "File deletion requires confirm=true";
        QTest::newRow("wrong-pin") << Json{{"confirm", true}, {"admin_pin", "1111"}} << true << "2468"
                                   << "Invalid admin PIN";
        QTest::newRow("no-pin") << Json{{"confirm", true}} << true << "2468"
                                << "Invalid admin PIN";
        QTest::newRow("no-stored-password") << Json{{"confirm", true}, {"admin_pin", ""}} << true << ""
                                            << "Invalid admin PIN";
        QTest::newRow("no-database") << Json{{"confirm", true}, {"admin_pin", "2468"}} << false << ""
                                     << "Admin PIN cannot be verified because agent config is unavailable";
        QTest::newRow("right-pin-with-blanks") << Json{{"confirm", "yes"}, {"admin_pin", "  2468 "}} << true << "2468"
                                               << "";
    }
    void confirmationAndPin()
    {
        QFETCH(Json, params);
        QFETCH(bool, database);
        QFETCH(QString, stored);
        QFETCH(QString, error);
        FilesRig rig(database);
        prepare(rig);
        rig.database.set_app("admin_password", stored.toStdString());
        const QString victim = rig.write("home/Downloads/a.txt");
        params["roots"] = Json::array({"downloads"});
        const bool dry = lenient_flag(params, "dry_run", false);
        if (error.isEmpty()) {
            const Json result = rig.controller->delete_files(params);
            QCOMPARE(result.value("deleted", -1), 1);
            QCOMPARE(result.value("dry_run", !dry), dry);
            QCOMPARE(QFileInfo::exists(victim), dry);
        } else {
            try {
                rig.controller->delete_files(params);
                QFAIL("the deletion should fail");
            } catch (const CommandError& e) {
                QCOMPARE(QString::fromUtf8(e.what()), error);
            }
            QVERIFY(QFileInfo::exists(victim));
        }
    }

    void defaultPasswordCheckIsTheAgents()
    {
        FilesRig rig;
        FileServices services;
        services.on_system_drive = [](const QString&) { return false; };
        rig.controller->set_file_services(std::move(services));
        rig.database.set_app("admin_password", "2468"); // a value stored as plain text
        const QString victim = rig.write("victim.txt");
        const Json params{{"targets", victim.toStdString()}, {"confirm", true}};
        Json wrong = params;
        wrong["admin_pin"] = "1357";
        QVERIFY_THROWS_EXCEPTION(CommandError, rig.controller->delete_files(wrong));
        QVERIFY(QFileInfo::exists(victim));
        Json right = params;
        right["admin_pin"] = " 2468 ";
        QCOMPARE(rig.controller->delete_files(right).value("deleted", -1), 1);
        QVERIFY(!QFileInfo::exists(victim));
    }

    void unreadableDatabaseCannotVerify()
    {
        FilesRig rig;
        prepare(rig);
        rig.database.fail_reads = true;
        QVERIFY_THROWS_EXCEPTION(CommandError, rig.controller->delete_files(confirmed(Json{{"roots", "x"}})));
    }

    // ---- Deletion: targets

    void targetBuilder_data()
    {
        QTest::addColumn<Json>("params");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("drives") << Json{{"drives", Json::array({"E", "E:", "E:\\", " f:/ ", "", "  "})}}
                                << QStringList{"E:\\", "E:\\", "E:\\", "f:\\"};
        QTest::newRow("targets-text-lines") << Json{{"targets", "  /a/b \n\n /c \r\n"}} << QStringList{"/a/b", "/c"};
        QTest::newRow("targets-text-carriage-returns")
            << Json{{"targets", "/a\r/b\r\n/c\n\r/d"}} << QStringList{"/a", "/b", "/c", "/d"};
        QTest::newRow("paths-text-carriage-returns") << Json{{"paths", " /p \r /q "}} << QStringList{"/p", "/q"};
        QTest::newRow("targets-then-paths")
            << Json{{"paths", Json::array({"/p"})}, {"targets", Json::array({" /t ", ""})}}
            << QStringList{" /t ", "/p"};
        QTest::newRow("recycle-bin-last")
            << Json{{"empty_recycle_bin", "true"}, {"drives", Json::array({"G"})}, {"targets", "/x"}}
            << QStringList{"/x", "G:\\", "<recycle_bin>"};
        QTest::newRow("roots-resolved") << Json{{"roots", Json::array({"Desktop", "~/Work", "recycle bin"})}}
                                        << QStringList{"@home/Desktop", "@home/Work", "<recycle_bin>"};
        QTest::newRow("roots-without-everything")
            << Json{{"roots", Json::array({"Desktop"})}, {"delete_everything", false}} << QStringList{};
        QTest::newRow("wildcard-search") << Json{{"roots", Json::array({"desktop"})}, {"file_name", "*.TMP"}}
                                         << QStringList{"@home/Desktop/a.tmp", "@home/Desktop/deep/er/c.TMP"};
        QTest::newRow("wildcard-search-flat")
            << Json{{"roots", Json::array({"desktop"})}, {"file_name", "*.tmp"}, {"recursive", false}}
            << QStringList{"@home/Desktop/a.tmp"};
        QTest::newRow("wildcard-sets") << Json{{"roots", Json::array({"desktop"})}, {"file_name", "[ab].t?p"}}
                                       << QStringList{"@home/Desktop/a.tmp"};
        QTest::newRow("wildcard-file-root")
            << Json{{"roots", Json::array({"~/Desktop/keep.txt", "~/Desktop/a.tmp", "~/missing"})},
                    {"file_name", "*.tmp"}}
            << QStringList{"@home/Desktop/a.tmp"};
        // The walk of a root ends when its scanned count reaches the limit: 3 allows 2 tests.
        QTest::newRow("wildcard-limit") << Json{{"roots", Json::array({"~/Flat"})},
                                                {"file_name", "*"},
                                                {"max_items", 3}}
                                        << QStringList{"*", "*"};
    }
    void targetBuilder()
    {
        QFETCH(Json, params);
        QFETCH(QStringList, targets);
        FilesRig rig;
        rig.write("home/Desktop/a.tmp");
        rig.write("home/Desktop/keep.txt");
        rig.write("home/Desktop/deep/er/c.TMP");
        for (int i = 0; i < 5; ++i)
            rig.write(QString("home/Flat/%1.txt").arg(i));
        FileServices services;
        FileDeletion deletion(params, services);
        std::vector<std::string> got = texts_of(deletion.build_targets());
        std::sort(got.begin(), got.end());
        std::vector<std::string> wanted;
        for (QString t : targets) {
            if (t.startsWith('@'))
                t = rig.temp.path() + "/" + t.mid(1);
            wanted.push_back(t.toStdString());
        }
        std::sort(wanted.begin(), wanted.end());
        if (wanted.size() == 2 && wanted[0] == "*") {
            QCOMPARE(got.size(), std::size_t(2)); // any two of the matches
            return;
        }
        QCOMPARE(got, wanted);
    }

    void aliases_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("folder");
        QTest::newRow("desktop") << "Desktop"
                                 << "Desktop";
        QTest::newRow("download") << " download "
                                  << "Downloads";
        QTest::newRow("docs") << "DOCS"
                              << "Documents";
        QTest::newRow("music") << "music"
                               << "Music";
        QTest::newRow("photos") << "Photos"
                                << "Pictures";
        QTest::newRow("movies") << "movies"
                                << "Videos";
        QTest::newRow("recycle-bin-blank") << "Recycle Bin"
                                           << "<bin>";
        QTest::newRow("recycle-bin-hyphen") << "recycled-bin"
                                            << "<bin>";
        QTest::newRow("bin") << "\"bin\""
                             << "<bin>";
        QTest::newRow("plain-path") << "~/music"
                                    << "music";
    }
    void aliases()
    {
        QFETCH(QString, alias);
        QFETCH(QString, folder);
        FilesRig rig;
        bool bin = false;
        auto resolved = FileDeletion::resolve_target(alias, &bin);
        if (folder == "<bin>") {
            QVERIFY(bin);
            QVERIFY(!resolved);
        } else {
            QVERIFY(!bin);
            QCOMPARE(*resolved, rig.home + "/" + folder);
        }
    }

    // ---- Deletion: effects

    void downloadsContentsOrFolder_data()
    {
        QTest::addColumn<bool>("delete_contents");
        QTest::addColumn<bool>("system_drive");
        QTest::addColumn<bool>("folder_stays");
        QTest::addColumn<bool>("contents_stay");
        QTest::newRow("contents") << true << true << true << false;
        QTest::newRow("folder-off-system-drive") << false << false << false << false;
        QTest::newRow("folder-on-system-drive") << false << true << true << true;
    }
    void downloadsContentsOrFolder()
    {
        QFETCH(bool, delete_contents);
        QFETCH(bool, system_drive);
        QFETCH(bool, folder_stays);
        QFETCH(bool, contents_stay);
        FilesRig rig;
        prepare(rig, system_drive);
        rig.write("home/Downloads/a.txt");
        rig.write("home/Downloads/sub/b.txt");
        const QString downloads = rig.home + "/Downloads";
        const Json result = rig.controller->delete_files(
            confirmed(Json{{"roots", Json::array({"Downloads"})}, {"delete_contents", delete_contents}}));
        QCOMPARE(QFileInfo::exists(downloads), folder_stays);
        QCOMPARE(QFileInfo::exists(downloads + "/a.txt"), contents_stay);
        if (contents_stay)
            QCOMPARE(result.value("skipped_items", Json()),
                     (Json::array({Json{{"target", native(downloads)}, {"reason", "protected path"}}})));
        else if (!folder_stays)
            QCOMPARE(result.value("deleted_items", Json()),
                     (Json::array({Json{{"target", native(downloads)}, {"action", "deleted"}, {"items", 4}}})));
        else
            QCOMPARE(result.value("deleted", -1), 2);
    }

    void protectedPaths_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("root") << "/"
                              << "protected path";
        QTest::newRow("etc") << "/etc"
                             << "protected path";
        QTest::newRow("usr-trailing-separator") << "/usr/"
                                                << "protected path";
        QTest::newRow("home-root") << "/home"
                                   << "protected path";
        QTest::newRow("link-to-etc") << "@link-to-etc"
                                     << "protected path";
        QTest::newRow("windows-folder") << "@fake-windows"
                                        << "protected path";
        QTest::newRow("windows-folder-other-case") << "@FAKE-WINDOWS/"
                                                   << "protected path";
        QTest::newRow("program-data") << "@fake-programdata"
                                      << "protected path";
        QTest::newRow("inside-windows-folder") << "@fake-windows/system.ini"
                                               << "";
        QTest::newRow("missing") << "@not-there"
                                 << "not found";
    }
    void protectedPaths()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        FilesRig rig;
        prepare(rig);
        rig.write("fake-windows/system.ini");
        rig.write("FAKE-WINDOWS/placeholder"); // so the other-case spelling exists on this file system
        rig.write("fake-programdata/x");
        QVERIFY(QFile::link("/etc", rig.temp.path() + "/link-to-etc"));
        EnvGuard windir("WINDIR", (rig.temp.path() + "/fake-windows").toStdString());
        EnvGuard programdata("PROGRAMDATA", (rig.temp.path() + "/fake-programdata").toStdString());
        if (target.startsWith('@'))
            target = rig.temp.path() + "/" + target.mid(1);
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink() && reason != "not found")
            QSKIP("this system lacks the folder");
        // Only ever a dry run: a fault here must not touch the system.
        const Json result = rig.controller->delete_files(Json{{"dry_run", true}, {"targets", target.toStdString()}});
        if (reason.isEmpty()) {
            QCOMPARE(result.value("deleted", -1), 1);
            return;
        }
        const Json items = result.value("skipped_items", Json::array());
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(protocol::string_or(items[0], "reason")), reason);
    }

    void budgetAcrossTargets()
    {
        FilesRig rig;
        prepare(rig);
        for (int i = 0; i < 5; ++i)
            rig.write(QString("box/%1.txt").arg(i));
        const QString other = rig.write("other.txt");
        const QString box = rig.temp.path() + "/box";
        const Json result = rig.controller->delete_files(
            confirmed(Json{{"max_items", "3"}, {"targets", Json::array({box.toStdString(), other.toStdString()})}}));
        QCOMPARE(result.value("deleted", -1), 3);
        QCOMPARE(result.value("skipped_items", Json()),
                 (Json::array({Json{{"target", native(box)}, {"reason", "max_items reached"}},
                               Json{{"target", "*"}, {"reason", "max_items reached"}}})));
        QCOMPARE(QDir(box).entryList(QDir::Files).size(), 2);
        QVERIFY(QFileInfo::exists(other));
    }

    void budgetClamp_data()
    {
        QTest::addColumn<Json>("max_items");
        QTest::addColumn<int>("deleted");
        QTest::newRow("zero-is-one") << Json(0) << 1;
        QTest::newRow("negative-is-one") << Json(-7) << 1;
        QTest::newRow("text-is-default") << Json("abc") << 4;
    }
    void budgetClamp()
    {
        QFETCH(Json, max_items);
        QFETCH(int, deleted);
        FilesRig rig;
        for (int i = 0; i < 4; ++i)
            rig.write(QString("box/%1.txt").arg(i));
        FileServices services;
        const Json result = FileDeletion(Json{{"dry_run", true},
                                              {"max_items", max_items},
                                              {"targets", (rig.temp.path() + "/box").toStdString()}},
                                         services)
                                .run();
        QCOMPARE(result.value("deleted", -1), deleted);
    }

    void wholeFolderOverBudgetIsRefused()
    {
        FilesRig rig;
        prepare(rig);
        for (int i = 0; i < 10; ++i)
            rig.write(QString("ten/%1.txt").arg(i));
        const QString ten = rig.temp.path() + "/ten";
        const Json result = rig.controller->delete_files(
            confirmed(Json{{"delete_contents", false}, {"max_items", 5}, {"targets", ten.toStdString()}}));
        QCOMPARE(result.value("skipped_items", Json()),
                 (Json::array({Json{{"target", native(ten)}, {"reason", "max_items exceeded"}}})));
        QCOMPARE(QDir(ten).entryList(QDir::Files).size(), 10);
    }

    void nameSearchDeletes_data()
    {
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<int>("deleted");
        QTest::newRow("any-depth") << true << 2;
        QTest::newRow("direct-only") << false << 1;
    }
    void nameSearchDeletes()
    {
        QFETCH(bool, recursive);
        QFETCH(int, deleted);
        FilesRig rig;
        prepare(rig);
        rig.write("home/Desktop/a.tmp");
        rig.write("home/Desktop/keep.txt");
        rig.write("home/Desktop/deep/c.TMP");
        const Json result = rig.controller->delete_files(
            confirmed(Json{{"roots", Json::array({"Desktop"})}, {"file_name", "*.TMP"}, {"recursive", recursive}}));
        QCOMPARE(result.value("deleted", -1), deleted);
        QVERIFY(!QFileInfo::exists(rig.home + "/Desktop/a.tmp"));
        QCOMPARE(QFileInfo::exists(rig.home + "/Desktop/deep/c.TMP"), !recursive);
        QVERIFY(QFileInfo::exists(rig.home + "/Desktop/keep.txt"));
    }

    void nonRecursiveRemovesOnlyEmptyFolders()
    {
        FilesRig rig;
        prepare(rig);
        QDir().mkpath(rig.temp.path() + "/box/empty");
        rig.write("box/full/x.txt");
        const Json result = rig.controller->delete_files(
            confirmed(Json{{"recursive", false}, {"targets", (rig.temp.path() + "/box").toStdString()}}));
        QCOMPARE(
            result.value("deleted_items", Json()),
            (Json::array({Json{{"target", native(rig.temp.path() + "/box/empty")}, {"action", "deleted_empty_dir"}}})));
        QCOMPARE(result.value("skipped", -1), 1);
        QVERIFY(QFileInfo::exists(rig.temp.path() + "/box/full/x.txt"));
    }

    void treeRemovalNeverFollowsLinks()
    {
        FilesRig rig;
        prepare(rig);
        const QString precious = rig.write("precious/keep.txt");
        rig.write("tree/sub/a.txt");
        QVERIFY(QFile::link(rig.temp.path() + "/precious", rig.temp.path() + "/tree/sub/link"));
        QVERIFY(QFile::link(rig.temp.path() + "/precious", rig.temp.path() + "/link-target"));
        const Json result = rig.controller->delete_files(
            confirmed(Json{{"delete_contents", false},
                           {"targets", Json::array({(rig.temp.path() + "/tree").toStdString(),
                                                    (rig.temp.path() + "/link-target").toStdString()})}}));
        QCOMPARE(result.value("deleted", -1), 2);
        QCOMPARE(result.value("deleted_items", Json())[0].value("items", -1), 4);
        QVERIFY(!QFileInfo::exists(rig.temp.path() + "/tree"));
        QVERIFY(!QFileInfo(rig.temp.path() + "/link-target").isSymLink());
        QVERIFY(QFileInfo::exists(precious));
    }

    void recycleBin()
    {
        FilesRig rig;
        prepare(rig);
        Json result = rig.controller->delete_files(Json{{"dry_run", true}, {"empty_recycle_bin", true}});
        QCOMPARE(result.value("deleted_items", Json()),
                 (Json::array({Json{{"target", "recycle_bin"}, {"action", "would_empty"}}})));
        QCOMPARE(result.value("recycle_bin", false), true);
        QCOMPARE(rig.bin_empties.load(), 0);

        result = rig.controller->delete_files(confirmed(Json{{"targets", "Recycle Bin"}}));
        QCOMPARE(result.value("deleted_items", Json()),
                 (Json::array({Json{{"target", "recycle_bin"}, {"action", "emptied"}}})));
        QCOMPARE(rig.bin_empties.load(), 1);

        // A failing bin fails the command; what was removed before stays removed.
        rig.bin_error = "SHEmptyRecycleBinW failed with code -2147418113";
        const QString first = rig.write("first.txt");
        try {
            rig.controller->delete_files(confirmed(Json{{"targets", first.toStdString()}, {"empty_recycle_bin", 1}}));
            QFAIL("the deletion should fail");
        } catch (const CommandError& e) {
            QCOMPARE(std::string(e.what()), rig.bin_error);
        }
        QVERIFY(!QFileInfo::exists(first));
    }

    void recycleBinOnThisSystem()
    {
        QVERIFY_THROWS_EXCEPTION(platform::RecycleBinError, platform::empty_recycle_bin());
        try {
            platform::empty_recycle_bin();
        } catch (const platform::RecycleBinError& e) {
            QCOMPARE(std::string(e.what()), std::string("Recycle Bin deletion is only available on Windows"));
        }
    }

    void noTargets()
    {
        FilesRig rig;
        prepare(rig);
        QCOMPARE(rig.controller->delete_files(Json{{"dry_run", true}, {"targets", " \n "}}),
                 (Json{{"deleted", 0}, {"skipped", 0}, {"message", "No delete targets supplied"}, {"dry_run", true}}));
    }

    void notFoundKeepsTheTextAsReceived()
    {
        FilesRig rig;
        prepare(rig);
        const Json result =
            rig.controller->delete_files(Json{{"dry_run", true}, {"targets", Json::array({" \"~/nope\" "})}});
        QCOMPARE(result.value("skipped_items", Json()),
                 (Json::array({Json{{"target", " \"~/nope\" "}, {"reason", "not found"}}})));
    }

    // ---- Closing the programs that hold a file

    void forceClose_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("survives");
        QTest::addColumn<bool>("force_close");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("editor-closed") << "LAB\\student" << false << true << true;
        QTest::newRow("no-force-close") << "LAB\\student" << false << false << false;
        QTest::newRow("system-process-left-alone") << "NT AUTHORITY\\system" << false << true << false;
        QTest::newRow("unkillable-not-reported") << "LAB\\student" << true << true << false;
    }
    void forceClose()
    {
        QFETCH(QString, user);
        QFETCH(bool, survives);
        QFETCH(bool, force_close);
        QFETCH(bool, deleted);
        FilesRig rig;
        prepare(rig);
        const QString file = rig.write("home/Documents/essay.docx");
        const std::string held = QFileInfo(file).canonicalFilePath().toStdString();
        rig.processes.add(900, "winword.exe", user.toStdString(), {held}, survives);
        rig.processes.add(4242, "tarnwick-agent", "LAB\\student", {held}); // the agent itself
        rig.processes.add(901, "notepad.exe", "LAB\\student", {"/elsewhere/other.txt"});
        FileServices services;
        services.processes = &rig.processes;
        services.verify_password = [](const std::string& e, const std::string& s) { return e == s; };
        services.on_system_drive = [](const QString&) { return false; };
        // Removal fails while a process holds the file, as on Windows.
        services.remove_entry = [&rig](const QString& path, std::string& error) {
            rig.processes.mutex.lock();
            bool busy = false;
            for (const auto& [pid, p] : rig.processes.processes)
                if (pid != 4242)
                    for (const auto& f : p.files)
                        busy = busy || f == QFileInfo(path).canonicalFilePath().toStdString();
            rig.processes.mutex.unlock();
            if (busy) {
                error = "The process cannot access the file because it is being used by another process";
                return false;
            }
            return QFile::remove(path);
        };
        rig.controller->set_file_services(std::move(services));

        const Json result = rig.controller->delete_files(
            confirmed(Json{{"targets", file.toStdString()}, {"force_close", force_close}}));
        QCOMPARE(QFileInfo::exists(file), !deleted);
        if (deleted) {
            QCOMPARE(result.value("deleted_items", Json()),
                     (Json::array(
                         {Json{{"target", native(file)},
                               {"action", "deleted"},
                               {"closed_processes", Json::array({Json{{"pid", 900}, {"name", "winword.exe"}}})}}})));
        } else {
            QCOMPARE(
                result.value("skipped_items", Json()),
                (Json::array({Json{
                    {"target", native(file)},
                    {"reason", "The process cannot access the file because it is being used by another process"}}})));
        }
        const bool asked = force_close && !user.contains("system");
        QCOMPARE(rig.processes.terminated,
                 asked ? std::vector<platform::ProcessId>{900} : std::vector<platform::ProcessId>{});
        QCOMPARE(rig.processes.killed,
                 asked && survives ? std::vector<platform::ProcessId>{900} : std::vector<platform::ProcessId>{});
    }

    void dryRunNeverClosesProcesses()
    {
        FilesRig rig;
        prepare(rig);
        const QString file = rig.write("x.txt");
        rig.processes.add(900, "winword.exe", "LAB\\student", {QFileInfo(file).canonicalFilePath().toStdString()});
        const Json result = rig.controller->delete_files(
            Json{{"dry_run", true}, {"force_close", true}, {"targets", file.toStdString()}});
        QCOMPARE(result.value("deleted_items", Json()),
                 (Json::array({Json{{"target", native(file)}, {"action", "would_delete"}}})));
        QVERIFY(rig.processes.terminated.empty());
        QVERIFY(QFileInfo::exists(file));
    }

    // A failure to read the app settings is reported with the reader's own text, not as a
    // missing database.
    void appSettingsReadFailureGivesTheReadersError_data()
    {
        QTest::addColumn<bool>("real_file");
        QTest::newRow("locked-database") << false;
        QTest::newRow("damaged-stored-value") << true;
    }
    void appSettingsReadFailureGivesTheReadersError()
    {
        QFETCH(bool, real_file);
        QTemporaryDir dir;
        tarnwick::test::ScopedEnv no_seed("TARNWICK_CONFIG_DB_URL", std::nullopt);
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "config.db";
        std::unique_ptr<SQLiteConMan> db;
        std::unique_ptr<AgentConfigDatabase> view;
        if (real_file) {
            SQLiteConMan::Options options = SQLiteConMan::default_options();
            options.print = [](const std::string&) {};
            db = std::make_unique<SQLiteConMan>(file, options);
            db->set_app("admin_password", "2468");
            SQLite::Database raw(file, SQLite::OPEN_READWRITE);
            raw.exec("UPDATE app SET value = '{\"half\": ' WHERE key = 'version'");
            view = std::make_unique<SQLiteConfigDatabase>(*db);
        } else {
            auto memory = std::make_unique<InMemoryConfigDatabase>();
            memory->set_app("admin_password", "2468");
            memory->fail_reads = true;
            view = std::move(memory);
        }
        std::string expected;
        try {
            view->get_app_config();
            QFAIL("the settings should not read");
        } catch (const std::exception& e) {
            expected = e.what();
        }
        QVERIFY(!expected.empty());

        FilesTransport transport;
        ControllerContext context("LAB-PC07", &transport);
        DeletionCommands deletion(context, view.get());
        const QString victim = dir.path() + "/keep.txt";
        QFile(victim).open(QIODevice::WriteOnly);
        try {
            deletion.delete_files(confirmed(Json{{"targets", Json::array({victim.toStdString()})}}));
            QFAIL("the deletion should fail");
        } catch (const CommandError& e) {
            QCOMPARE(std::string(e.what()), expected);
        }
        QVERIFY(QFileInfo::exists(victim));
    }

    // Reaching max_items in one root ends that root's walk only: later file roots and the Recycle
    // Bin stay targets, and a later folder root adds nothing once the limit is reached.
    void nameSearchLimitEndsOnlyThatRootsWalk()
    {
        FilesRig rig;
        for (int i = 0; i < 5; ++i)
            rig.write(QString("home/Flat/%1.txt").arg(i));
        rig.write("home/Desktop/a.tmp");
        rig.write("home/Later/b.txt");
        const Json params{{"roots", Json::array({"~/Flat", "~/Flat", "~/Later", "~/Desktop/a.tmp", "recycle bin"})},
                          {"file_name", "*"},
                          {"max_items", 3}};
        const FileServices services;
        const std::vector<std::string> got = texts_of(FileDeletion(params, services).build_targets());
        const std::string flat = (rig.home + "/Flat/").toStdString();
        std::size_t from_flat = 0;
        for (const auto& t : got)
            from_flat += t.rfind(flat, 0) == 0 ? 1 : 0;
        // Two tested in the first walk (3 allows 2), one in the second, where the limit is met.
        QCOMPARE(from_flat, std::size_t(3));
        QCOMPARE(got.size(), std::size_t(5));
        QCOMPARE(got[3], (rig.home + "/Desktop/a.tmp").toStdString());
        QCOMPARE(got[4], std::string("<recycle_bin>"));
    }

    // Junctions read as folders; the name search and the entry count never enter one.
    void junctionsAreNotEntered()
    {
        FilesRig rig;
        prepare(rig);
        rig.write("home/Desktop/a.tmp");
        rig.write("home/Desktop/keep.txt");
        rig.write("home/Desktop/linked/b.tmp");
        rig.write("home/Desktop/linked/deeper/c.tmp");
        const std::filesystem::path junction = to_fs_path(rig.home + "/Desktop/linked");
        FileServices services;
        services.is_junction = [junction](const std::filesystem::path& p) { return p == junction; };
        services.on_system_drive = [](const QString&) { return false; };

        const Json search{{"roots", Json::array({"desktop"})}, {"file_name", "*.tmp"}};
        QCOMPARE(texts_of(FileDeletion(search, services).build_targets()),
                 (std::vector<std::string>{(rig.home + "/Desktop/a.tmp").toStdString()}));

        // The folder, its two files and the junction itself.
        const Json whole{{"dry_run", true}, {"targets", Json::array({"~/Desktop"})}, {"delete_contents", false}};
        const Json result = FileDeletion(whole, services).run();
        QCOMPARE(
            result.at("deleted_items"),
            (Json::array({Json{{"target", native(rig.home + "/Desktop")}, {"action", "would_delete"}, {"items", 4}}})));
    }
};

QTEST_GUILESS_MAIN(TestControllerDeletion)
#include "tst_controller_deletion.moc"
