#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "server/ui/attendance_prompt_dialog.h"
#include "tests/support/widget_test.h"

using tarnwick::monitor::AttendancePromptDialog;

namespace {

QStringList form_labels(QWidget& dialog)
{
    QStringList out;
    auto* form = dialog.findChild<QFormLayout*>();
    for (int row = 0; form && row < form->rowCount(); ++row)
        if (auto* item = form->itemAt(row, QFormLayout::LabelRole))
            if (auto* label = qobject_cast<QLabel*>(item->widget()))
                out << label->text();
    return out;
}

} // namespace

class AttendancePromptDialogTest : public QObject {
    Q_OBJECT

private slots:
    void fieldsAndDefaults()
    {
        AttendancePromptDialog dialog(QStringLiteral("Networks"),
                                      QStringLiteral("/home/lecturer/Documents/Attendance_Networks_4_mar_09H05.csv"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Attendance Prompt"));
        QVERIFY(dialog.minimumWidth() >= 520);
        QCOMPARE(form_labels(dialog), QStringList({QStringLiteral("Session name:"), QStringLiteral("Topic:"),
                                                   QStringLiteral("Save file:")}));
        QCOMPARE(dialog.session_name_input->text(), QStringLiteral("Networks"));
        QVERIFY(dialog.topic_input->text().isEmpty());
        QCOMPARE(dialog.topic_input->placeholderText(), QStringLiteral("Optional"));
        QCOMPARE(dialog.browse_btn->text(), QStringLiteral("Browse"));
        QVERIFY(dialog.buttons->button(QDialogButtonBox::Ok));
        QVERIFY(dialog.buttons->button(QDialogButtonBox::Cancel));
        QVERIFY(tarnwick::test::show_at(&dialog, 560, 150));
        QVERIFY(!tarnwick::test::save_screenshot(&dialog, QStringLiteral("attendance_prompt_dialog")).isEmpty());

        QCOMPARE(AttendancePromptDialog(QString(), QString()).session_name_input->text(),
                 QStringLiteral("Lab Session"));
    }

    void paramsAreTrimmed()
    {
        AttendancePromptDialog dialog(QStringLiteral("Networks"), QString());
        dialog.session_name_input->setText(QStringLiteral("   "));
        dialog.topic_input->setText(QStringLiteral("  Routing "));
        dialog.save_path_input->setText(QStringLiteral(" /srv/sheet.csv "));
        const auto params = dialog.params();
        QCOMPARE(params.session_name, QStringLiteral("Lab Session"));
        QCOMPARE(params.topic, QStringLiteral("Routing"));
        QCOMPARE(params.save_path, QStringLiteral("/srv/sheet.csv"));
    }

    void browseStartsAtTheTypedFile()
    {
        AttendancePromptDialog dialog(QStringLiteral("Networks"), QString());
        QStringList starts;
        QString answer = QStringLiteral("/srv/chosen.csv");
        dialog.set_save_file_chooser([&](QWidget*, const QString& start) {
            starts << start;
            return answer;
        });
        dialog.browse_btn->click();
        QCOMPARE(dialog.save_path_input->text(), QStringLiteral("/srv/chosen.csv"));
        answer.clear(); // cancelled: the field keeps its text
        dialog.browse_btn->click();
        QCOMPARE(dialog.save_path_input->text(), QStringLiteral("/srv/chosen.csv"));
        QCOMPARE(starts, QStringList({QStringLiteral("Tarnwick_Attendance.csv"), QStringLiteral("/srv/chosen.csv")}));
    }

    void okAcceptsAndCancelRejects()
    {
        AttendancePromptDialog dialog(QStringLiteral("Networks"), QString());
        dialog.show();
        dialog.buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        AttendancePromptDialog other(QStringLiteral("Networks"), QString());
        other.show();
        other.buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(other.result(), int(QDialog::Rejected));
    }
};

TARNWICK_WIDGET_TEST_MAIN(AttendancePromptDialogTest)
#include "tst_attendance_prompt_dialog.moc"
