#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <deque>
#include <optional>
#include <vector>

#include "server/ui/files_page_prompter.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/transfer_list_model.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::CollectTab;
using tarnwick::monitor::TransferListModel;

namespace {

// Answers the page's pickers and wizard from a script and remembers what was asked.
class ScriptedPrompter : public tarnwick::monitor::FilesPagePrompter {
public:
    QString choose_folder(QWidget*, const QString& title, const QString& start) override
    {
        asked.push_back(title + " @ " + start);
        return take(folders);
    }
    QStringList choose_files(QWidget*, const QString& title) override
    {
        asked.push_back(title);
        if (files.empty())
            return {};
        QStringList out = files.front();
        files.pop_front();
        return out;
    }
    std::optional<Json> prepare_delete(QWidget*, const QString& target_mode) override
    {
        asked.push_back("wizard " + target_mode);
        if (deletes.empty())
            return std::nullopt;
        std::optional<Json> out = deletes.front();
        deletes.pop_front();
        return out;
    }

    static QString take(std::deque<QString>& q)
    {
        if (q.empty())
            return {};
        QString out = q.front();
        q.pop_front();
        return out;
    }

    std::deque<QString> folders;
    std::deque<QStringList> files;
    std::deque<std::optional<Json>> deletes;
    QStringList asked;
};

struct Emitted {
    std::vector<Json> collect, distribute, remove;
    void watch(CollectTab& t)
    {
        QObject::connect(&t, &CollectTab::collect_requested, [this](const Json& j) { collect.push_back(j); });
        QObject::connect(&t, &CollectTab::distribute_requested, [this](const Json& j) { distribute.push_back(j); });
        QObject::connect(&t, &CollectTab::delete_requested, [this](const Json& j) { remove.push_back(j); });
    }
};

void choose_mode(CollectTab& t, const QString& data)
{
    t.mode_input->setCurrentIndex(t.mode_input->findData(data));
}

QString wire(const Json& j)
{
    return QString::fromStdString(j.dump());
}

// What a row shows: its PC and File cells, and its bar's text, value and tooltip.
struct Shown {
    QString pc, file, text, tooltip;
    int value = -1;
};
Shown row_at(const CollectTab& t, int row)
{
    const auto* m = t.transfers_model;
    Shown out;
    out.pc = m->index(row, TransferListModel::PcColumn).data().toString();
    out.file = m->index(row, TransferListModel::FileColumn).data().toString();
    const QModelIndex bar = m->index(row, TransferListModel::ProgressColumn);
    out.text = bar.data().toString();
    out.tooltip = bar.data(Qt::ToolTipRole).toString();
    out.value = bar.data(TransferListModel::PercentRole).toInt();
    return out;
}

// The Files column of every row, top to bottom.
QStringList files_listed(const CollectTab& t)
{
    QStringList out;
    for (int row = 0; row < t.transfers_model->rowCount(); ++row)
        out << row_at(t, row).file;
    return out;
}

QString theme_sheet(const char* file)
{
    QFile in(QStringLiteral(TARNWICK_SOURCE_DIR "/server/styles/") + QLatin1String(file));
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

Json progress(const char* source, const char* id, const char* pc, const char* file, qint64 size, qint64 received,
              const char* state)
{
    return Json{{"source", source},     {"id", id},       {"pc_name", pc}, {"filename", file}, {"size", size},
                {"received", received}, {"state", state}, {"error", ""}};
}

} // namespace

class CollectTabTest : public QObject {
    Q_OBJECT

private slots:
    void initialPage()
    {
        CollectTab t;
        QStringList tabs;
        for (int i = 0; i < t.file_tabs->count(); ++i)
            tabs << t.file_tabs->tabText(i);
        QCOMPARE(tabs, (QStringList{"Collect", "Distribute", "Transfers", "Delete files"}));
        QVERIFY(t.status_label->text().isEmpty());
        QVERIFY(t.status_label->wordWrap());
        QCOMPARE(t.mode_input->count(), 3);
        QCOMPARE(t.mode_input->itemData(0).toString(), QStringLiteral("paths"));
        QCOMPARE(t.mode_input->itemData(1).toString(), QStringLiteral("search"));
        QCOMPARE(t.mode_input->itemData(2).toString(), QStringLiteral("drop_point"));
        QCOMPARE(t.mode_input->currentText(), QStringLiteral("Collect listed files/folders"));
        QCOMPARE(t.collect_selected_btn->text(), QStringLiteral("Collect Paths From Selected"));
        QCOMPARE(t.collect_all_btn->text(), QStringLiteral("Collect Paths From All"));
        QCOMPARE(t.max_files_input->value(), 50);
        QCOMPARE(t.max_files_input->maximum(), 500);
        QCOMPARE(t.max_size_input->value(), 100);
        QCOMPARE(t.max_size_input->maximum(), 500);
        QVERIFY(t.save_dir_input->isReadOnly());
        QCOMPARE(t.save_dir_input->placeholderText(), QStringLiteral("Default: server/data/collected_files"));
        QCOMPARE(t.extensions_input->placeholderText(), QStringLiteral("Optional: pdf, docx, xlsx, txt"));
        QVERIFY(t.distribute_list->isReadOnly());
        QCOMPARE(t.destination_input->placeholderText(), QStringLiteral("Default: Downloads\\Tarnwick Files"));
        QVERIFY(!t.replace_existing_box->isChecked());
        QCOMPARE(t.transfers_model->columnCount(), 3);
        QStringList headers;
        for (int c = 0; c < 3; ++c)
            headers << t.transfers_model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"PC", "File", "Transfer progress"}));
        QVERIFY(t.transfers_table->horizontalHeader()->stretchLastSection());
        QVERIFY(t.transfers_table->minimumHeight() >= 160);
        QVERIFY(t.delete_preview->isReadOnly());
        QCOMPARE(t.delete_selected_btn->text(), QStringLiteral("Wizard For Selected"));
        QCOMPARE(t.delete_all_btn->text(), QStringLiteral("Wizard For All"));
        QVERIFY(t.findChildren<QLabel*>().size() > 0);
        bool hint_found = false;
        for (QLabel* l : t.findChildren<QLabel*>())
            hint_found |=
                l->text() == "If no folder is selected, files are saved under server/data/collected_files/{PC_NAME}.";
        QVERIFY(hint_found);
        // The defaults give a request; collecting listed paths needs at least one path.
        QCOMPARE(wire(t.params("selected")),
                 QStringLiteral(R"({"target_mode":"selected","mode":"paths","extensions":[],"max_files":50,)"
                                R"("max_file_bytes":104857600,"server_save_dir":"","paths":[]})"));
    }

    void methodChangeShowsItsRows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("roots");
        QTest::addColumn<bool>("paths");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("shot");
        QTest::newRow("paths") << "paths" << false << true << "Collect Paths From Selected"
                               << "collect_tab_paths";
        QTest::newRow("search") << "search" << true << false << "Search Selected"
                                << "collect_tab_search";
        QTest::newRow("drop_point") << "drop_point" << false << false << "Show Drop Point On Selected"
                                    << "collect_tab_drop_point";
    }
    void methodChangeShowsItsRows()
    {
        QFETCH(QString, mode);
        QFETCH(bool, roots);
        QFETCH(bool, paths);
        QFETCH(QString, selected);
        QFETCH(QString, shot);
        CollectTab t;
        QVERIFY(tarnwick::test::show_at(&t, 900, 760));
        choose_mode(t, mode == "paths" ? "search" : "paths");
        QTest::mouseClick(t.collect_all_btn, Qt::LeftButton); // leaves an error in the status line
        QVERIFY(!t.status_label->text().isEmpty());
        choose_mode(t, mode);
        QVERIFY(t.status_label->text().isEmpty());
        QCOMPARE(t.roots_input->isVisible(), roots);
        QCOMPARE(t.paths_input->isVisible(), paths);
        QVERIFY(t.extensions_input->isVisible());
        QVERIFY(t.max_files_input->isVisible());
        QVERIFY(t.max_size_input->isVisible());
        QVERIFY(t.save_dir_input->isVisible());
        QCOMPARE(t.collect_selected_btn->text(), selected);
        QVERIFY(!t.method_help_label->text().isEmpty());
        QVERIFY(!tarnwick::test::save_screenshot(&t, shot).isEmpty());
    }

    void collectButtons_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("roots");
        QTest::addColumn<QString>("paths");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("paths-missing") << "paths"
                                       << "C:\\ignored"
                                       << " \n " << false << "Add at least one specific file or folder path."
                                       << "error";
        QTest::newRow("search-blank-roots") << "search"
                                            << "  \n\n  "
                                            << "C:\\a" << true << "Add at least one search root."
                                            << "error";
        QTest::newRow("search-selected") << "search"
                                         << "C:\\Users\\Student\\Documents"
                                         << "" << false
                                         << "Search collection request sent to selected agents. Files will save to "
                                            "the default folder."
                                         << "success";
        QTest::newRow("paths-all") << "paths"
                                   << ""
                                   << "C:\\Work\\a.docx" << true
                                   << "Path collection request sent to all connected agents. Files will save to the "
                                      "default folder."
                                   << "success";
        QTest::newRow("drop-point-without-paths") << "drop_point"
                                                  << ""
                                                  << "" << false
                                                  << "Drop point request sent to selected agents. Files will save to "
                                                     "the default folder."
                                                  << "success";
    }
    void collectButtons()
    {
        QFETCH(QString, mode);
        QFETCH(QString, roots);
        QFETCH(QString, paths);
        QFETCH(bool, all);
        QFETCH(QString, status);
        QFETCH(QString, state);
        CollectTab t;
        Emitted e;
        e.watch(t);
        choose_mode(t, mode);
        t.roots_input->setPlainText(roots);
        t.paths_input->setPlainText(paths);
        QTest::keyClicks(t.extensions_input, " pdf, .DOCX ,, txt ");
        QTest::mouseClick(all ? t.collect_all_btn : t.collect_selected_btn, Qt::LeftButton);
        QCOMPARE(t.status_label->text(), status);
        QCOMPARE(t.status_label->property("state").toString(), state);
        if (state == "error") {
            QVERIFY(e.collect.empty());
            if (mode == "search") {
                QVERIFY(tarnwick::test::show_at(&t, 900, 760));
                QVERIFY(!tarnwick::test::save_screenshot(&t, "collect_tab_refused").isEmpty());
            }
            return;
        }
        QCOMPARE(e.collect.size(), std::size_t(1));
        const Json& r = e.collect.front();
        QCOMPARE(r.at("target_mode").get<std::string>(), all ? "all" : "selected");
        QCOMPARE(wire(r.at("extensions")), QStringLiteral(R"(["pdf",".DOCX","txt"])"));
        QCOMPARE(r.contains("roots"), mode == "search");
        QCOMPARE(r.contains("paths"), mode == "paths");
    }

    void saveToFolderPickerAndLimits()
    {
        CollectTab t;
        ScriptedPrompter p;
        t.set_prompter(&p);
        Emitted e;
        e.watch(t);
        p.folders = {"/srv/collected", ""};
        QTest::mouseClick(t.browse_save_btn, Qt::LeftButton);
        QCOMPARE(t.save_dir_input->text(), QStringLiteral("/srv/collected"));
        QTest::mouseClick(t.browse_save_btn, Qt::LeftButton); // cancelled: unchanged
        QCOMPARE(t.save_dir_input->text(), QStringLiteral("/srv/collected"));
        QCOMPARE(p.asked,
                 (QStringList{"Choose Collection Save Folder @ ", "Choose Collection Save Folder @ /srv/collected"}));
        choose_mode(t, "drop_point");
        t.max_size_input->setValue(500);
        t.max_files_input->setValue(1);
        QTest::mouseClick(t.collect_all_btn, Qt::LeftButton);
        QCOMPARE(t.status_label->text(),
                 QStringLiteral("Drop point request sent to all connected agents. Files will save to /srv/collected."));
        QCOMPARE(wire(e.collect.at(0)),
                 QStringLiteral(R"({"target_mode":"all","mode":"drop_point","extensions":[],"max_files":1,)"
                                R"("max_file_bytes":524288000,"server_save_dir":"/srv/collected"})"));
        QTest::mouseClick(t.clear_save_btn, Qt::LeftButton);
        QVERIFY(t.save_dir_input->text().isEmpty());
    }

    void distributionList()
    {
        CollectTab t;
        ScriptedPrompter p;
        t.set_prompter(&p);
        Emitted e;
        e.watch(t);
        QTest::mouseClick(t.send_selected_btn, Qt::LeftButton);
        QCOMPARE(t.status_label->text(), QStringLiteral("Choose at least one file or folder to send."));
        QCOMPARE(t.status_label->property("state").toString(), QStringLiteral("error"));
        QVERIFY(e.distribute.empty());

        p.files = {{"/data/handouts//week1.pdf", "  ", "/data/handouts/week1.pdf"}, {}};
        p.folders = {"/data/templates/", ""};
        QTest::mouseClick(t.add_files_btn, Qt::LeftButton);
        QTest::mouseClick(t.add_folder_btn, Qt::LeftButton);
        QTest::mouseClick(t.add_files_btn, Qt::LeftButton);  // cancelled
        QTest::mouseClick(t.add_folder_btn, Qt::LeftButton); // cancelled
        QCOMPARE(p.asked, (QStringList{"Choose Files To Send", "Choose Folder To Send @ ", "Choose Files To Send",
                                       "Choose Folder To Send @ "}));
        const QString week1 = QDir::toNativeSeparators("/data/handouts/week1.pdf");
        const QString templates = QDir::toNativeSeparators("/data/templates");
        QCOMPARE(t.distribute_list->toPlainText(), week1 + "\n" + templates);

        QTest::keyClicks(t.destination_input, "  Desktop\\Handouts ");
        t.replace_existing_box->setChecked(true);
        QTest::mouseClick(t.send_all_btn, Qt::LeftButton);
        QCOMPARE(t.status_label->text(), QStringLiteral("Distribution request prepared for all connected agents."));
        QCOMPARE(t.status_label->property("state").toString(), QStringLiteral("success"));
        QCOMPARE(e.distribute.size(), std::size_t(1));
        Json expected{{"target_mode", "all"},
                      {"source_paths", {week1.toStdString(), templates.toStdString()}},
                      {"destination_dir", "Desktop\\Handouts"},
                      {"replace_existing", true}};
        QCOMPARE(wire(e.distribute.at(0)), wire(expected));
        t.file_tabs->setCurrentIndex(1);
        QVERIFY(tarnwick::test::show_at(&t, 900, 640));
        QVERIFY(!tarnwick::test::save_screenshot(&t, "collect_tab_distribute").isEmpty());
        QTest::mouseClick(t.clear_files_btn, Qt::LeftButton);
        QVERIFY(t.distribute_list->toPlainText().isEmpty());
    }

    void deleteWizardResult()
    {
        CollectTab t;
        ScriptedPrompter p;
        t.set_prompter(&p);
        Emitted e;
        e.watch(t);
        const Json bin_only{{"target_mode", "selected"}, {"roots", Json::array()},    {"targets", Json::array()},
                            {"empty_recycle_bin", true}, {"delete_everything", true}, {"file_name", ""},
                            {"dry_run", true},           {"confirm", false}};
        p.deletes = {bin_only, std::nullopt};
        QTest::mouseClick(t.delete_selected_btn, Qt::LeftButton);
        QCOMPARE(e.remove.size(), std::size_t(1));
        QCOMPARE(wire(e.remove.at(0)), wire(bin_only));
        QCOMPARE(t.delete_preview->toPlainText(),
                 QStringLiteral("DRY-RUN empty Recycle Bin in Recycle Bin\nTarget: selected agents"));
        QCOMPARE(t.status_label->text(), QStringLiteral("File dry-run request prepared for selected agents."));
        // A cancelled wizard emits nothing and leaves both texts.
        QTest::mouseClick(t.delete_all_btn, Qt::LeftButton);
        QCOMPARE(p.asked, (QStringList{"wizard selected", "wizard all"}));
        QCOMPARE(e.remove.size(), std::size_t(1));
        QCOMPARE(t.delete_preview->toPlainText(),
                 QStringLiteral("DRY-RUN empty Recycle Bin in Recycle Bin\nTarget: selected agents"));
        QCOMPARE(t.status_label->text(), QStringLiteral("File dry-run request prepared for selected agents."));
        t.file_tabs->setCurrentIndex(3);
        QVERIFY(tarnwick::test::show_at(&t, 900, 640));
        QVERIFY(!tarnwick::test::save_screenshot(&t, "collect_tab_delete").isEmpty());
    }

    void transferRows()
    {
        CollectTab t;
        const qint64 mb = 1048576;
        t.update_transfer_progress(
            progress("c1", "collect-1", "LAB1-PC01", "report.pdf", 12897485, mb / 2, "receiving"));
        t.update_transfer_progress(progress("c1", "collect-2", "LAB1-PC01", "empty.txt", 0, 0, "receiving"));
        t.update_transfer_progress(progress("c2", "collect-1", "LAB1-PC02", "report.pdf", 1000, 996, "receiving"));
        Json failed = progress("c2", "collect-9", "LAB1-PC02", "notes.docx", 2000, 500, "failed");
        failed["error"] = "File integrity check failed: SHA-256 mismatch";
        t.update_transfer_progress(failed);
        Json no_error = progress("c3", "collect-4", "LAB1-PC03", "big.zip", 100, 10, "failed");
        no_error.erase("error");
        t.update_transfer_progress(no_error);

        QCOMPARE(t.transfers_model->rowCount(), 5); // same id from two connections: two rows
        QCOMPARE(row_at(t, 0).pc, QStringLiteral("LAB1-PC01"));
        QCOMPARE(row_at(t, 0).file, QStringLiteral("report.pdf"));
        QCOMPARE(row_at(t, 0).text, QStringLiteral("0.5 / 12.3 MB \u2014 4%"));
        QCOMPARE(row_at(t, 1).text, QStringLiteral("0.0 / 0.0 MB \u2014 0%"));
        QCOMPARE(row_at(t, 2).text, QStringLiteral("0.0 / 0.0 MB \u2014 99%"));
        QCOMPARE(row_at(t, 3).text, QStringLiteral("Failed"));
        QCOMPARE(row_at(t, 3).value, 25);
        QCOMPARE(row_at(t, 3).tooltip, QStringLiteral("File integrity check failed: SHA-256 mismatch"));
        QCOMPARE(row_at(t, 4).tooltip, QStringLiteral("Transfer failed"));
        QCOMPARE(row_at(t, 0).tooltip, QString());

        // Full size but not saved stays at 99; saving shows 100 and the stored name.
        t.update_transfer_progress(progress("c2", "collect-1", "LAB1-PC02", "report.pdf", 1000, 1000, "receiving"));
        QCOMPARE(row_at(t, 2).value, 99);
        t.update_transfer_progress(progress("c2", "collect-1", "LAB1-PC02", "report(1).pdf", 1000, 1000, "saved"));
        t.update_transfer_progress(progress("c1", "collect-2", "LAB1-PC01", "empty.txt", 0, 0, "saved"));
        QCOMPARE(t.transfers_model->rowCount(), 5);
        QCOMPARE(row_at(t, 2).value, 100);
        QCOMPARE(row_at(t, 2).text, QStringLiteral("Saved \u2014 100%"));
        QCOMPARE(row_at(t, 2).file, QStringLiteral("report(1).pdf"));
        QCOMPARE(row_at(t, 0).file, QStringLiteral("report.pdf")); // the other source's row stays
        QCOMPARE(row_at(t, 1).text, QStringLiteral("Saved \u2014 100%"));

        t.file_tabs->setCurrentIndex(2);
        QVERIFY(tarnwick::test::show_at(&t, 900, 640));
        QVERIFY(!tarnwick::test::save_screenshot(&t, "collect_tab_transfers").isEmpty());
    }

    // Agents feed the list, so it keeps the newest finished rows and a bounded number in all.
    // A script is a run of "key:state" records; the File cell shows the key.
    void rowsAreBoundedKeepingTheNewest_data()
    {
        QTest::addColumn<int>("max_finished");
        QTest::addColumn<int>("max_rows");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("oldest-finished-row-goes")
            << 3 << 100 << "a:receiving f1:saved f2:failed b:receiving f3:saved f4:saved"
            << QStringList{"a", "f2", "b", "f3", "f4"};
        QTest::newRow("row-started-over-is-not-finished")
            << 3 << 100 << "f1:saved f1:receiving f2:saved f3:failed f4:saved" << QStringList{"f1", "f2", "f3", "f4"};
        QTest::newRow("full-list-drops-a-finished-row-first")
            << 10 << 4 << "a:receiving b:receiving f1:saved c:receiving d:receiving" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("full-list-without-finished-rows-drops-the-oldest")
            << 10 << 4 << "a:receiving b:receiving c:receiving d:receiving e:receiving a:saved"
            << QStringList{"c", "d", "e", "a"};
        QTest::newRow("defaults") << -1 << -1 << "" << QStringList();
    }
    void rowsAreBoundedKeepingTheNewest()
    {
        QFETCH(int, max_finished);
        QFETCH(int, max_rows);
        QFETCH(QString, script);
        QFETCH(QStringList, listed);
        CollectTab t;
        if (max_finished >= 0)
            t.transfers_model->set_row_limits(max_finished, max_rows);
        auto feed = [&](const QString& key, const QString& state) {
            const std::string k = key.toStdString();
            t.update_transfer_progress(
                progress("c1", k.c_str(), "LAB1-PC01", k.c_str(), 100, 50, state.toStdString().c_str()));
        };
        if (script.isEmpty()) {
            // Far more finished transfers than the page keeps, as one hostile agent can send.
            const int sent = tarnwick::monitor::MAX_FINISHED_TRANSFER_ROWS + 300;
            feed(QStringLiteral("waiting"), QStringLiteral("receiving"));
            for (int i = 0; i < sent; ++i)
                feed(QString::number(i), i % 2 ? QStringLiteral("saved") : QStringLiteral("failed"));
            const QStringList files = files_listed(t);
            QCOMPARE(files.size(), tarnwick::monitor::MAX_FINISHED_TRANSFER_ROWS + 1);
            QCOMPARE(files.first(), QStringLiteral("waiting"));
            QCOMPARE(files.at(1), QString::number(sent - tarnwick::monitor::MAX_FINISHED_TRANSFER_ROWS));
            QCOMPARE(files.last(), QString::number(sent - 1));
            QCOMPARE(t.transfers_model->row_of("c1", QString::number(sent - 1)), files.size() - 1);
            QCOMPARE(t.transfers_model->row_of("c1", QStringLiteral("0")), -1);
            return;
        }
        for (const QString& step : script.split(QLatin1Char(' '))) {
            const QStringList parts = step.split(QLatin1Char(':'));
            feed(parts.at(0), parts.at(1));
        }
        QCOMPARE(files_listed(t), listed);
        for (int row = 0; row < listed.size(); ++row)
            QCOMPARE(t.transfers_model->row_of("c1", listed.at(row)), row);
    }

    // A failed row shows its percentage in the failed look: not the look of a row in progress,
    // and not full. Checked on the drawn pixels, with no style sheet and with both themes.
    void failedRowIsDrawnAsFailed_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("palette") << "";
        QTest::newRow("light-theme") << "light_styles.qss";
        QTest::newRow("dark-theme") << "styles.qss";
    }
    void failedRowIsDrawnAsFailed()
    {
        QFETCH(QString, sheet);
        const QString style = sheet.isEmpty() ? QString() : theme_sheet(sheet.toUtf8().constData());
        QVERIFY(sheet.isEmpty() || !style.isEmpty());
        qApp->setStyleSheet(style);
        {
            CollectTab t;
            t.update_transfer_progress(progress("c1", "a", "LAB1-PC01", "in progress.pdf", 1000, 250, "receiving"));
            Json failed = progress("c1", "b", "LAB1-PC01", "failed.pdf", 1000, 250, "failed");
            failed["error"] = "Connection lost";
            t.update_transfer_progress(failed);
            t.update_transfer_progress(progress("c1", "c", "LAB1-PC02", "saved.pdf", 1000, 1000, "saved"));
            t.file_tabs->setCurrentIndex(2);
            QVERIFY(tarnwick::test::show_at(&t, 900, 640));
            const QImage shot = t.transfers_table->viewport()->grab().toImage();
            auto colour_at = [&](int row, double across) {
                const QRect cell =
                    t.transfers_table->visualRect(t.transfers_model->index(row, TransferListModel::ProgressColumn));
                return shot.pixelColor(cell.left() + static_cast<int>(cell.width() * across), cell.center().y());
            };
            const QColor running_chunk = colour_at(0, 0.08);
            const QColor failed_chunk = colour_at(1, 0.08);
            const QColor failed_track = colour_at(1, 0.85);
            const QColor saved_end = colour_at(2, 0.85);
            QVERIFY2(running_chunk != failed_chunk, qPrintable(running_chunk.name()));
            QVERIFY2(failed_chunk.red() > failed_chunk.green() + 40 && failed_chunk.red() > failed_chunk.blue() + 40,
                     qPrintable(failed_chunk.name()));
            QVERIFY2(failed_track != failed_chunk, qPrintable(failed_track.name()));
            QVERIFY2(saved_end == running_chunk, qPrintable(saved_end.name() + " " + running_chunk.name()));
            const QString name = sheet.isEmpty()
                                     ? QStringLiteral("collect_tab_transfers_states")
                                     : QStringLiteral("collect_tab_transfers_%1").arg(QTest::currentDataTag());
            QVERIFY(!tarnwick::test::save_screenshot(&t, name).isEmpty());
        }
        qApp->setStyleSheet(QString());
    }
};

TARNWICK_WIDGET_TEST_MAIN(CollectTabTest)
#include "tst_collect_tab.moc"
