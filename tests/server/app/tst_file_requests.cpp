#include <QObject>
#include <QTest>

#include "server/app/file_requests.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

Q_DECLARE_METATYPE(tarnwick::monitor::CollectForm)
Q_DECLARE_METATYPE(tarnwick::monitor::DeleteForm)

namespace {

QString wire(const Json& j)
{
    return QString::fromStdString(j.dump());
}

DeleteForm folders(QStringList ticked, bool bin)
{
    DeleteForm f;
    f.scope = QStringLiteral("user_folders");
    f.ticked_folders = std::move(ticked);
    f.recycle_bin = bin;
    return f;
}

} // namespace

class FileRequestsTest : public QObject {
    Q_OBJECT

private slots:
    void extensionsKeepTheirSpelling()
    {
        QCOMPARE(split_extensions(QStringLiteral(" pdf, .DOCX ,, txt ")), (QStringList{"pdf", ".DOCX", "txt"}));
        QCOMPARE(split_extensions(QStringLiteral(" , ")), QStringList());
        QCOMPARE(split_lines(QStringLiteral("  C:\\A \r\n\n \t\nD:\\B")), (QStringList{"C:\\A", "D:\\B"}));
    }

    void collectRequest_data()
    {
        QTest::addColumn<QString>("target_mode");
        QTest::addColumn<CollectForm>("form");
        QTest::addColumn<QString>("request");
        CollectForm paths;
        paths.mode = "paths";
        paths.paths_text = " C:\\Work\\a.docx \n\n  D:\\Reports  ";
        paths.roots_text = "C:\\ignored";
        paths.file_types = "pdf, docx";
        QTest::newRow("paths-carry-paths-only")
            << "selected" << paths
            << R"({"target_mode":"selected","mode":"paths","extensions":["pdf","docx"],"max_files":50,)"
               R"("max_file_bytes":104857600,"server_save_dir":"","paths":["C:\\Work\\a.docx","D:\\Reports"]})";
        CollectForm search;
        search.mode = "search";
        search.roots_text = "C:\\Users\\Student\\Documents";
        search.paths_text = "C:\\ignored";
        search.max_files = 500;
        search.max_file_mb = 500;
        search.save_dir = "  /srv/collected  ";
        QTest::newRow("search-carries-roots-and-largest-limits")
            << "all" << search
            << R"({"target_mode":"all","mode":"search","extensions":[],"max_files":500,)"
               R"("max_file_bytes":524288000,"server_save_dir":"/srv/collected","roots":["C:\\Users\\Student\\Documents"]})";
        CollectForm drop;
        drop.mode = "drop_point";
        drop.roots_text = "C:\\a";
        drop.paths_text = "C:\\b";
        drop.max_file_mb = 1;
        QTest::newRow("drop-point-carries-neither")
            << "selected" << drop
            << R"({"target_mode":"selected","mode":"drop_point","extensions":[],"max_files":50,)"
               R"("max_file_bytes":1048576,"server_save_dir":""})";
    }
    void collectRequest()
    {
        QFETCH(QString, target_mode);
        QFETCH(CollectForm, form);
        QFETCH(QString, request);
        QCOMPARE(wire(build_collect_request(target_mode, form)), request);
    }

    void collectValidation_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        QTest::newRow("paths-with-one") << R"({"mode":"paths","paths":["C:\\a"]})" << true
                                        << "Add at least one specific file or folder path.";
        QTest::newRow("paths-empty") << R"({"mode":"paths","paths":[]})" << false
                                     << "Add at least one specific file or folder path.";
        QTest::newRow("paths-blank-only")
            << R"({"mode":"paths","paths":["  "]})" << false << "Add at least one specific file or folder path.";
        QTest::newRow("search-no-roots") << R"({"mode":"search"})" << false << "Add at least one search root.";
        QTest::newRow("search-roots-wrong-type")
            << R"({"mode":"search","roots":"C:\\a"})" << false << "Add at least one search root.";
        QTest::newRow("search-with-root")
            << R"({"mode":"search","roots":["C:\\a"]})" << true << "Add at least one search root.";
        QTest::newRow("drop-point") << R"({"mode":"drop_point"})" << true << "";
        QTest::newRow("unknown-mode") << R"({"mode":"archive","paths":["x"]})" << false << "";
        QTest::newRow("not-an-object") << R"([1,2])" << false << "";
    }
    void collectValidation()
    {
        QFETCH(QString, request);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        const Json r = Json::parse(request.toStdString());
        QCOMPARE(is_valid_collect_request(r), valid);
        QCOMPARE(collect_validation_message(r), message);
    }

    void collectSuccessMessage_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("message");
        QTest::newRow("drop-selected-default")
            << R"({"target_mode":"selected","mode":"drop_point","server_save_dir":""})"
            << "Drop point request sent to selected agents. Files will save to the default folder.";
        QTest::newRow("search-all-folder")
            << R"({"target_mode":"all","mode":"search","server_save_dir":"D:/Out"})"
            << "Search collection request sent to all connected agents. Files will save to D:/Out.";
        QTest::newRow("paths-selected") << R"({"target_mode":"selected","mode":"paths"})"
                                        << "Path collection request sent to selected agents. Files will save to the "
                                           "default folder.";
    }
    void collectSuccessMessage()
    {
        QFETCH(QString, request);
        QFETCH(QString, message);
        QCOMPARE(collect_success_message(Json::parse(request.toStdString())), message);
    }

    void methodTexts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("all");
        QTest::newRow("paths") << "paths"
                               << "Collect Paths From Selected"
                               << "Collect Paths From All";
        QTest::newRow("search") << "search"
                                << "Search Selected"
                                << "Search All";
        QTest::newRow("drop_point") << "drop_point"
                                    << "Show Drop Point On Selected"
                                    << "Show Drop Point On All";
        QTest::newRow("other") << "archive"
                               << "Collect From Selected"
                               << "Collect From All";
    }
    void methodTexts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, selected);
        QFETCH(QString, all);
        const ButtonTexts t = collect_button_texts(mode);
        QCOMPARE(t.selected, selected);
        QCOMPARE(t.all, all);
        QCOMPARE(collect_method_help(mode).isEmpty(), mode == QStringLiteral("archive"));
    }

    void normalPathForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("normal");
        QTest::newRow("win-forward-slashes") << "C:/Data/report.pdf"
                                             << "\\"
                                             << "C:\\Data\\report.pdf";
        QTest::newRow("win-repeated-dot-trailing") << " C:\\\\Data\\.\\sub\\ "
                                                   << "\\"
                                                   << "C:\\Data\\sub";
        QTest::newRow("win-dotdot-and-case-stay") << "c:\\Data\\..\\Work"
                                                  << "\\"
                                                  << "c:\\Data\\..\\Work";
        QTest::newRow("win-drive-root") << "E:\\"
                                        << "\\"
                                        << "E:\\";
        QTest::newRow("win-share") << "\\\\server\\share\\x"
                                   << "\\"
                                   << "\\\\server\\share\\x";
        QTest::newRow("posix-repeated-trailing") << "/home//student/./work/"
                                                 << "/"
                                                 << "/home/student/work";
        QTest::newRow("posix-backslash-is-a-name") << "/tmp/a\\b"
                                                   << "/"
                                                   << "/tmp/a\\b";
        QTest::newRow("posix-root") << "/"
                                    << "/"
                                    << "/";
        QTest::newRow("posix-relative-dotdot") << "./a/../b"
                                               << "/"
                                               << "a/../b";
    }
    void normalPathForm()
    {
        QFETCH(QString, path);
        QFETCH(QString, separator);
        QFETCH(QString, normal);
        QCOMPARE(normal_path_form(path, separator.at(0)), normal);
    }

    void mergeKeepsFirstOccurrence()
    {
        const QChar win = QLatin1Char('\\');
        QCOMPARE(merge_distribution_paths({"C:\\Data\\report.pdf", "  ", "D:\\x"},
                                          {"C:/Data/report.pdf", "", "  E:\\new\\ ", "D:\\x"}, win),
                 (QStringList{"C:\\Data\\report.pdf", "D:\\x", "E:\\new"}));
        QCOMPARE(merge_distribution_paths({}, {"/a/b", "/a//b/", "/a/c"}, QLatin1Char('/')),
                 (QStringList{"/a/b", "/a/c"}));
    }

    void distributionRequest()
    {
        QCOMPARE(wire(build_distribution_request("all", {"C:\\a.txt", "C:\\Folder"}, "  Desktop\\Handouts ", true)),
                 QStringLiteral(R"({"target_mode":"all","source_paths":["C:\\a.txt","C:\\Folder"],)"
                                R"("destination_dir":"Desktop\\Handouts","replace_existing":true})"));
    }

    void deleteRequest_data()
    {
        QTest::addColumn<DeleteForm>("form");
        QTest::addColumn<QString>("request");
        QTest::newRow("untouched-dry-run-of-C")
            << DeleteForm{}
            << R"({"target_mode":"selected","roots":["C:\\"],"targets":[],"empty_recycle_bin":false,)"
               R"("delete_everything":true,"file_name":"","recursive":true,"delete_contents":true,"dry_run":true,)"
               R"("force_close":false,"confirm":false,"max_items":5000,"admin_pin":""})";
        DeleteForm real = folders({"desktop", "downloads"}, true);
        real.target_mode = "all";
        real.what = "file_name";
        real.file_name = "  *.tmp ";
        real.dry_run = false;
        real.force_close = true;
        real.recursive = false;
        real.max_items = 1;
        real.admin_pin = " 12 34 ";
        QTest::newRow("real-delete-pin-as-typed")
            << real
            << R"({"target_mode":"all","roots":["desktop","downloads"],"targets":[],"empty_recycle_bin":true,)"
               R"("delete_everything":false,"file_name":"*.tmp","recursive":false,"delete_contents":true,)"
               R"("dry_run":false,"force_close":true,"confirm":true,"max_items":1,"admin_pin":" 12 34 "})";
        DeleteForm hidden = folders({"desktop"}, true);
        hidden.scope = "drive";
        hidden.drive = "Z:\\";
        hidden.file_name = "kept.txt"; // What is "everything": the name does not count
        QTest::newRow("hidden-scope-fields-do-not-count")
            << hidden
            << R"({"target_mode":"selected","roots":["Z:\\"],"targets":[],"empty_recycle_bin":false,)"
               R"("delete_everything":true,"file_name":"","recursive":true,"delete_contents":true,"dry_run":true,)"
               R"("force_close":false,"confirm":false,"max_items":5000,"admin_pin":""})";
        DeleteForm blank_custom;
        blank_custom.scope = "custom_path";
        blank_custom.custom_path = "   ";
        blank_custom.max_items = 60000;
        QTest::newRow("blank-custom-path-no-roots")
            << blank_custom
            << R"({"target_mode":"selected","roots":[],"targets":[],"empty_recycle_bin":false,)"
               R"("delete_everything":true,"file_name":"","recursive":true,"delete_contents":true,"dry_run":true,)"
               R"("force_close":false,"confirm":false,"max_items":50000,"admin_pin":""})";
    }
    void deleteRequest()
    {
        QFETCH(DeleteForm, form);
        QFETCH(QString, request);
        QCOMPARE(wire(build_delete_request(form)), request);
    }

    void deleteSummaryAndChecks_data()
    {
        QTest::addColumn<DeleteForm>("form");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("prepared");
        const QString no_scope = "Choose a drive, user folder, custom path, or Recycle Bin.";
        const QString no_name = "Enter a file name or pattern.";
        const QString no_pin = "Enter the admin PIN before sending a real delete command.";
        QTest::newRow("untouched") << DeleteForm{} << "PREVIEW: everything in C:\\"
                                   << ""
                                   << "DRY-RUN everything in C:\\\nTarget: selected agents";
        QTest::newRow("folders-nothing-ticked")
            << folders({}, false) << "PREVIEW: everything in no target selected" << no_scope
            << "DRY-RUN everything in no target selected\nTarget: "
               "selected agents";
        QTest::newRow("recycle-bin-only") << folders({}, true) << "PREVIEW: empty Recycle Bin in Recycle Bin"
                                          << ""
                                          << "DRY-RUN empty Recycle Bin in Recycle Bin\nTarget: selected agents";
        DeleteForm bin_by_name = folders({}, true);
        bin_by_name.what = "file_name";
        QTest::newRow("recycle-bin-only-with-empty-name")
            << bin_by_name << "PREVIEW: empty Recycle Bin in Recycle Bin"
            << ""
            << "DRY-RUN empty Recycle Bin in Recycle Bin\nTarget: selected agents";
        DeleteForm custom;
        custom.scope = "custom_path";
        QTest::newRow("blank-custom-path") << custom << "PREVIEW: everything in no target selected" << no_scope
                                           << "DRY-RUN everything in no target selected\nTarget: selected agents";
        DeleteForm nameless;
        nameless.what = "file_name";
        QTest::newRow("drive-without-name")
            << nameless << "PREVIEW: file name in C:\\" << no_name << "DRY-RUN  in C:\\\nTarget: selected agents";
        DeleteForm blank_pin = folders({"desktop", "downloads"}, false);
        blank_pin.target_mode = "all";
        blank_pin.what = "file_name";
        blank_pin.file_name = "*.tmp";
        blank_pin.dry_run = false;
        blank_pin.force_close = true;
        blank_pin.admin_pin = "   ";
        QTest::newRow("real-delete-blank-pin")
            << blank_pin << "DELETE: *.tmp in desktop, downloads with force close" << no_pin
            << "DELETE *.tmp in desktop, downloads\nTarget: all connected agents";
        DeleteForm with_pin = blank_pin;
        with_pin.admin_pin = "4711";
        QTest::newRow("real-delete-with-pin") << with_pin << "DELETE: *.tmp in desktop, downloads with force close"
                                              << ""
                                              << "DELETE *.tmp in desktop, downloads\nTarget: all connected agents";
        DeleteForm force_dry;
        force_dry.force_close = true;
        QTest::newRow("force-close-in-dry-run-not-summarised") << force_dry << "PREVIEW: everything in C:\\"
                                                               << ""
                                                               << "DRY-RUN everything in C:\\\nTarget: selected agents";
        DeleteForm both = folders({"music"}, true);
        QTest::newRow("folder-and-bin") << both << "PREVIEW: everything in music, Recycle Bin"
                                        << ""
                                        << "DRY-RUN everything in music, Recycle Bin\nTarget: selected agents";
    }
    void deleteSummaryAndChecks()
    {
        QFETCH(DeleteForm, form);
        QFETCH(QString, summary);
        QFETCH(QString, check);
        QFETCH(QString, prepared);
        const Json request = build_delete_request(form);
        QCOMPARE(delete_summary(request), summary);
        QCOMPARE(delete_check_message(request), check);
        QCOMPARE(delete_prepared_text(request), prepared);
    }

    void deleteConfirmation()
    {
        QCOMPARE(delete_confirmation_text(build_delete_request(DeleteForm{})),
                 QStringLiteral("File dry-run request prepared for selected agents."));
        DeleteForm real;
        real.target_mode = "all";
        real.dry_run = false;
        QCOMPARE(delete_confirmation_text(build_delete_request(real)),
                 QStringLiteral("File delete request prepared for all connected agents."));
    }

    void transferPercent_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("percent");
        QTest::newRow("empty-file") << qint64(0) << qint64(0) << 0;
        QTest::newRow("cut-not-rounded") << qint64(996) << qint64(1000) << 99;
        QTest::newRow("full-but-not-saved") << qint64(1000) << qint64(1000) << 99;
        QTest::newRow("beyond-announced") << qint64(5000) << qint64(1000) << 99;
        QTest::newRow("quarter") << qint64(262144) << qint64(1048576) << 25;
        QTest::newRow("negative-size-counts-as-one") << qint64(0) << qint64(-5) << 0;
        QTest::newRow("huge-sizes-do-not-overflow") << qint64(4000000000000000000) << qint64(8000000000000000000) << 50;
    }
    void transferPercent()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, size);
        QFETCH(int, percent);
        QCOMPARE(transfer_percent(received, size), percent);
    }

    void transferView_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("tooltip"); // "<none>" when the tooltip is left alone
        QTest::addColumn<QString>("file");    // "<none>" when the File cell stays
        QTest::newRow("receiving") << R"({"size":12897485,"received":524288,"state":"receiving","filename":"a.pdf"})"
                                   << 4 << QStringLiteral("0.5 / 12.3 MB \u2014 %p%") << "<none>"
                                   << "<none>";
        QTest::newRow("empty-file-receiving") << R"({"size":0,"received":0,"state":"receiving"})" << 0
                                              << QStringLiteral("0.0 / 0.0 MB \u2014 %p%") << "<none>"
                                              << "<none>";
        QTest::newRow("saved-renames") << R"({"size":0,"received":0,"state":"saved","filename":"a(1).pdf"})" << 100
                                       << QStringLiteral("Saved \u2014 %p%") << "<none>"
                                       << "a(1).pdf";
        QTest::newRow("failed-with-error")
            << R"({"size":100,"received":50,"state":"failed","error":"File integrity check failed: SHA-256 mismatch"})"
            << 50 << "Failed"
            << "File integrity check failed: SHA-256 mismatch"
            << "<none>";
        QTest::newRow("failed-without-error") << R"({"size":100,"received":10,"state":"failed"})" << 10 << "Failed"
                                              << "Transfer failed"
                                              << "<none>";
        QTest::newRow("sizes-as-text") << R"({"size":"200","received":"100"})" << 50
                                       << QStringLiteral("0.0 / 0.0 MB \u2014 %p%") << "<none>"
                                       << "<none>";
    }
    void transferView()
    {
        QFETCH(QString, record);
        QFETCH(int, percent);
        QFETCH(QString, format);
        QFETCH(QString, tooltip);
        QFETCH(QString, file);
        const TransferView v = tarnwick::monitor::transfer_view(Json::parse(record.toStdString()));
        QCOMPARE(v.percent, percent);
        QCOMPARE(v.format, format);
        QCOMPARE(v.set_tooltip ? v.tooltip : QStringLiteral("<none>"), tooltip);
        QCOMPARE(v.set_file_name ? v.file_name : QStringLiteral("<none>"), file);
    }

    void targetTexts()
    {
        QCOMPARE(target_text("selected"), QStringLiteral("selected agents"));
        QCOMPARE(target_text("all"), QStringLiteral("all connected agents"));
        QCOMPARE(target_text(""), QStringLiteral("all connected agents"));
    }
};

QTEST_GUILESS_MAIN(FileRequestsTest)
#include "tst_file_requests.moc"
