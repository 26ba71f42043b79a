#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "server/ui/block_screen_dialog.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

class BlockScreenDialogTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheDefaults()
    {
        BlockScreenDialog dialog(QStringLiteral("Lab: B208"));
        QVERIFY(tarnwick::test::show_at(&dialog, 460, 260));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Block Screen - Lab: B208"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 420);
        QCOMPARE(dialog.message_input->height(), 90);
        QCOMPARE(dialog.password_input->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.password_input->placeholderText(), QStringLiteral("Password required on target PC"));
        QVERIFY(!dialog.password_required_box->isChecked());
        QVERIFY(!dialog.password_input->isEnabled());
        QCOMPARE(dialog.params(), (Json{{"title", "PC Access Locked"},
                                        {"message", "This workstation has been locked remotely."},
                                        {"reason", "Contact the supervisor."},
                                        {"password_required", false},
                                        {"password", ""},
                                        {"countdown", 0}}));
        QVERIFY(!tarnwick::test::save_screenshot(&dialog, "block_screen_dialog").isEmpty());
    }

    void passwordFieldFollowsTheBox()
    {
        BlockScreenDialog dialog(QStringLiteral("3 selected devices"));
        QVERIFY(tarnwick::test::show_at(&dialog, 460, 260));
        dialog.password_required_box->setChecked(true);
        QVERIFY(dialog.password_input->isEnabled());
        QTest::keyClicks(dialog.password_input, QStringLiteral(" pw "));
        dialog.title_input->setText(QStringLiteral("  Exam  "));
        dialog.message_input->setPlainText(QStringLiteral("   "));
        const Json params = dialog.params();
        QCOMPARE(params["title"], Json("Exam"));
        QCOMPARE(params["message"], Json("This workstation has been locked remotely."));
        QCOMPARE(params["password_required"], Json(true));
        QCOMPARE(params["password"], Json(" pw "));
        QVERIFY(!tarnwick::test::save_screenshot(&dialog, "block_screen_dialog_password").isEmpty());

        // Unticked again, a typed password is not sent.
        dialog.password_required_box->setChecked(false);
        QVERIFY(!dialog.password_input->isEnabled());
        QCOMPARE(dialog.params()["password"], Json(""));
    }

    void okAcceptsCancelRejects()
    {
        BlockScreenDialog dialog(QStringLiteral("PC1"));
        QVERIFY(tarnwick::test::show_at(&dialog, 460, 260));
        dialog.buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        BlockScreenDialog other(QStringLiteral("PC1"));
        QVERIFY(tarnwick::test::show_at(&other, 460, 260));
        other.buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(other.result(), int(QDialog::Rejected));
    }
};

TARNWICK_WIDGET_TEST_MAIN(BlockScreenDialogTest)
#include "tst_block_screen_dialog.moc"
