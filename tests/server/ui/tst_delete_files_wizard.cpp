#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "server/ui/delete_files_wizard.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::DeleteFilesWizard;

namespace {

void choose(QComboBox* combo, const QString& data)
{
    const int index = combo->findData(data);
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
}

void press_ok(DeleteFilesWizard& w)
{
    QTest::mouseClick(w.buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

QStringList roots(const Json& request)
{
    QStringList out;
    for (const Json& r : request.at("roots"))
        out.push_back(QString::fromStdString(r.get<std::string>()));
    return out;
}

// Whether the form row holding `field` is shown (the field is visible once the dialog shows).
bool row_shown(QWidget* field)
{
    return field->isVisible();
}

} // namespace

class DeleteFilesWizardTest : public QObject {
    Q_OBJECT

private slots:
    void untouchedWizardIsAValidDryRun()
    {
        DeleteFilesWizard w("all");
        QCOMPARE(w.windowTitle(), QStringLiteral("File Deletion Wizard"));
        QCOMPARE(w.minimumWidth(), 520);
        QCOMPARE(w.where_input->count(), 3);
        QCOMPARE(w.where_input->currentText(), QStringLiteral("Drive root"));
        QCOMPARE(w.drive_input->count(), 24);
        QCOMPARE(w.drive_input->itemText(0), QStringLiteral("C:\\"));
        QCOMPARE(w.drive_input->itemData(23).toString(), QStringLiteral("Z:\\"));
        QCOMPARE(w.what_input->currentData().toString(), QStringLiteral("everything"));
        QVERIFY(!w.file_name_input->isEnabled());
        QCOMPARE(w.recursive_box->isChecked(), true);
        QCOMPARE(w.delete_contents_box->isChecked(), true);
        QCOMPARE(w.dry_run_box->isChecked(), true);
        QCOMPARE(w.force_close_box->isChecked(), false);
        QCOMPARE(w.max_items_input->minimum(), 1);
        QCOMPARE(w.max_items_input->maximum(), 50000);
        QCOMPARE(w.max_items_input->value(), 5000);
        QCOMPARE(w.admin_pin_input->echoMode(), QLineEdit::Password);
        QCOMPARE(w.admin_pin_input->placeholderText(), QStringLiteral("Required when Dry run is off"));
        QCOMPARE(w.custom_path_input->placeholderText(), QStringLiteral("Example: E:\\Temp or D:\\Reports"));
        QCOMPARE(w.file_name_input->placeholderText(), QStringLiteral("Example: test.docx or *.tmp"));
        QStringList words;
        for (QCheckBox* box : w.folder_boxes)
            words << box->text() + "=" + box->property("delete_root").toString();
        QCOMPARE(words, (QStringList{"Desktop=desktop", "Downloads=downloads", "Documents=documents", "Music=music",
                                     "Pictures=pictures", "Videos=videos"}));
        QCOMPARE(w.recycle_bin_box->property("delete_root").toString(), QStringLiteral("recycle_bin"));
        QCOMPARE(w.summary_label->text(), QStringLiteral("PREVIEW: everything in C:\\"));

        QVERIFY(tarnwick::test::show_at(&w, 640, 420));
        QVERIFY(row_shown(w.drive_input));
        QVERIFY(!row_shown(w.folder_boxes[0]));
        QVERIFY(!row_shown(w.custom_path_input));
        QVERIFY(!tarnwick::test::save_screenshot(&w, "delete_wizard_drive").isEmpty());

        const Json request = w.params();
        QCOMPARE(roots(request), QStringList{"C:\\"});
        QCOMPARE(request.at("target_mode").get<std::string>(), "all");
        QCOMPARE(request.at("confirm").get<bool>(), false);
        press_ok(w);
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }

    // Each row: what the user does, then the summary after it and the text OK leaves (empty = accepted).
    void scopesSummariesAndChecks_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QStringList>("ticks"); // root words, "recycle_bin" included
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("name"); // "-" keeps What at everything
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<bool>("force_close");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("shot");
        const QString no_scope = "Choose a drive, user folder, custom path, or Recycle Bin.";
        QTest::newRow("folders-nothing-ticked") << "user_folders" << QStringList{} << ""
                                                << "-" << true << false << ""
                                                << "PREVIEW: everything in no target selected" << no_scope << "";
        QTest::newRow("recycle-bin-only") << "user_folders" << QStringList{"recycle_bin"} << ""
                                          << "-" << true << false << ""
                                          << "PREVIEW: empty Recycle Bin in Recycle Bin"
                                          << ""
                                          << "delete_wizard_user_folders";
        QTest::newRow("recycle-bin-with-empty-name") << "user_folders" << QStringList{"recycle_bin"} << ""
                                                     << "" << true << false << ""
                                                     << "PREVIEW: empty Recycle Bin in Recycle Bin"
                                                     << ""
                                                     << "";
        QTest::newRow("blank-custom-path") << "custom_path" << QStringList{} << "   "
                                           << "-" << true << false << ""
                                           << "PREVIEW: everything in no target selected" << no_scope << "";
        QTest::newRow("custom-path-by-pattern") << "custom_path" << QStringList{} << " E:\\Temp "
                                                << "*.tmp" << true << false << ""
                                                << "PREVIEW: *.tmp in E:\\Temp"
                                                << ""
                                                << "delete_wizard_custom_path";
        QTest::newRow("drive-without-name") << "drive" << QStringList{} << ""
                                            << "" << true << false << ""
                                            << "PREVIEW: file name in C:\\"
                                            << "Enter a file name or pattern."
                                            << "";
        QTest::newRow("real-delete-blank-pin") << "user_folders" << QStringList{"desktop", "downloads"} << ""
                                               << "*.tmp" << false << true << "   "
                                               << "DELETE: *.tmp in desktop, downloads with force close"
                                               << "Enter the admin PIN before sending a real delete command."
                                               << "";
        QTest::newRow("real-delete-with-pin") << "user_folders" << QStringList{"desktop", "downloads"} << ""
                                              << "*.tmp" << false << true << " 4711"
                                              << "DELETE: *.tmp in desktop, downloads with force close"
                                              << ""
                                              << "delete_wizard_real_delete";
        QTest::newRow("force-close-during-dry-run") << "drive" << QStringList{} << ""
                                                    << "-" << true << true << ""
                                                    << "PREVIEW: everything in C:\\"
                                                    << ""
                                                    << "";
    }
    void scopesSummariesAndChecks()
    {
        QFETCH(QString, scope);
        QFETCH(QStringList, ticks);
        QFETCH(QString, custom);
        QFETCH(QString, name);
        QFETCH(bool, dry_run);
        QFETCH(bool, force_close);
        QFETCH(QString, pin);
        QFETCH(QString, summary);
        QFETCH(QString, refusal);
        QFETCH(QString, shot);

        DeleteFilesWizard w("selected");
        QVERIFY(tarnwick::test::show_at(&w, 640, 420));
        choose(w.where_input, scope);
        for (QCheckBox* box : w.folder_boxes)
            box->setChecked(ticks.contains(box->property("delete_root").toString()));
        w.recycle_bin_box->setChecked(ticks.contains("recycle_bin"));
        QTest::keyClicks(w.custom_path_input, custom);
        if (name != "-") {
            choose(w.what_input, "file_name");
            QVERIFY(w.file_name_input->isEnabled());
            QTest::keyClicks(w.file_name_input, name);
        }
        w.dry_run_box->setChecked(dry_run);
        w.force_close_box->setChecked(force_close);
        QTest::keyClicks(w.admin_pin_input, pin);
        QCOMPARE(w.summary_label->text(), summary);

        // Only the chosen scope's row shows.
        QCOMPARE(row_shown(w.drive_input), scope == "drive");
        QCOMPARE(row_shown(w.recycle_bin_box), scope == "user_folders");
        QCOMPARE(row_shown(w.custom_path_input), scope == "custom_path");
        QVERIFY(w.what_input->isEnabled());
        if (!shot.isEmpty())
            QVERIFY(!tarnwick::test::save_screenshot(&w, shot).isEmpty());

        press_ok(w);
        if (refusal.isEmpty()) {
            QCOMPARE(w.result(), int(QDialog::Accepted));
            const Json request = w.params();
            QCOMPARE(request.at("confirm").get<bool>(), !dry_run);
            QCOMPARE(request.at("force_close").get<bool>(), force_close);
            QCOMPARE(QString::fromStdString(request.at("admin_pin").get<std::string>()), pin);
        } else {
            QVERIFY(w.isVisible());
            QCOMPARE(w.result(), int(QDialog::Rejected));
            QCOMPARE(w.summary_label->text(), refusal);
            if (!shot.isEmpty())
                QVERIFY(!tarnwick::test::save_screenshot(&w, shot + "_refused").isEmpty());
            // The next change brings the summary back.
            w.max_items_input->setValue(10);
            QCOMPARE(w.summary_label->text(), summary);
        }
    }

    void hiddenScopeFieldsDoNotCount()
    {
        DeleteFilesWizard w("selected");
        choose(w.where_input, "user_folders");
        w.folder_boxes[0]->setChecked(true);
        w.recycle_bin_box->setChecked(true);
        choose(w.where_input, "drive");
        choose(w.drive_input, "D:\\");
        QVERIFY(w.folder_boxes[0]->isChecked()); // kept in the dialog
        const Json request = w.params();
        QCOMPARE(roots(request), QStringList{"D:\\"});
        QCOMPARE(request.at("empty_recycle_bin").get<bool>(), false);
        QCOMPARE(w.summary_label->text(), QStringLiteral("PREVIEW: everything in D:\\"));
        press_ok(w);
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }

    void cancelRejects()
    {
        DeleteFilesWizard w("selected");
        QVERIFY(tarnwick::test::show_at(&w, 640, 420));
        QTest::mouseClick(w.buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(!w.isVisible());
    }
};

TARNWICK_WIDGET_TEST_MAIN(DeleteFilesWizardTest)
#include "tst_delete_files_wizard.moc"
