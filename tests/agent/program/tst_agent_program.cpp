// The agent program's own rules: update event data, the password-protected quit, the version text,
// the tray tool tip and the password dialog.

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include "agent/core/agent_utils.h"
#include "agent/ui/agent_program.h"

using namespace tarnwick;
using namespace tarnwick::agent;

namespace {

// A window that refuses every close request, as the agent's lock screen does.
class StaysOpen : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

class TestAgentProgram : public QObject {
    Q_OBJECT

private slots:
    void signal_data_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text data") << R"({"data":"Updater running"})"
                                   << R"({"message":"Updater running"})";
        QTest::newRow("object data") << R"({"data":{"version":"2.0","url":"u"}})"
                                     << R"({"version":"2.0","url":"u"})";
        QTest::newRow("no data key") << R"({"status":"idle"})"
                                     << R"({"status":"idle"})";
        QTest::newRow("null data") << R"({"data":null})"
                                   << R"({"message":null})";
        QTest::newRow("list data") << R"({"data":[1,2]})"
                                   << R"({"message":[1,2]})";
        QTest::newRow("plain text") << R"("failed")"
                                    << R"({"message":"failed"})";
        QTest::newRow("number") << "3"
                                << R"({"message":3})";
    }
    void signal_data()
    {
        QFETCH(QString, report);
        QFETCH(QString, expected);
        QCOMPARE(agent::signal_data(Json::parse(report.toStdString())), Json::parse(expected.toStdString()));
    }

    void quit_with_password_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("quits");
        QTest::addColumn<bool>("window_shown");
        QTest::newRow("wrong") << true << "guess" << false << false;
        QTest::newRow("empty") << true << "" << false << false;
        QTest::newRow("cancelled") << false << "s3cret" << false << false;
        QTest::newRow("right") << true << "s3cret" << true << false;
        QTest::newRow("right with blanks") << true << " s3cret " << true << false;
        // The lock screen, the status window and the attendance form refuse to close.
        QTest::newRow("right while a window refuses to close") << true << "s3cret" << true << true;
    }
    // The real dialog, answered here; only a match ends the event loop, with code 0.
    void quit_with_password()
    {
        QFETCH(bool, answer);
        QFETCH(QString, entry);
        QFETCH(bool, quits);
        QFETCH(bool, window_shown);
        const Json settings{{"admin_password", hash_password("s3cret")}};
        StaysOpen window;
        if (window_shown) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }

        QString title, label;
        bool password_echo = false;
        QTimer answerer;
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answerer.stop();
            title = dialog->windowTitle();
            label = dialog->labelText();
            password_echo = dialog->textEchoMode() == QLineEdit::Password;
            dialog->setTextValue(entry);
            if (answer)
                dialog->accept();
            else
                dialog->reject();
        });
        answerer.start();

        std::optional<bool> result;
        QTimer::singleShot(0, this, [&] {
            result = agent::quit_with_password(settings, nullptr);
            if (!*result)
                QCoreApplication::exit(7);
        });
        // A quit that was cancelled would leave the loop running.
        QTimer::singleShot(20000, this, [] { QCoreApplication::exit(9); });
        const int code = QCoreApplication::exec();
        QVERIFY(result.has_value());
        QCOMPARE(*result, quits);
        QCOMPARE(code, quits ? 0 : 7);
        QCOMPARE(title, QStringLiteral("Password Required"));
        QCOMPARE(label, QStringLiteral("Enter admin password:"));
        QVERIFY(password_echo);
    }

    void quit_without_stored_password_never_quits()
    {
        int asked = 0;
        const auto prompt = [&]() -> std::optional<QString> {
            ++asked;
            return QString();
        };
        QVERIFY(!agent::quit_with_password(Json{{"admin_password", ""}}, nullptr, prompt));
        QVERIFY(!agent::quit_with_password(Json::object(), nullptr, prompt));
        QCOMPARE(asked, 2);
    }

    void load_project_version_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file") << QByteArray(" 1.4.2\n") << true << "1.0"
                              << "1.4.2";
        QTest::newRow("blank file") << QByteArray("  \n\t") << true << "1.0"
                                    << "1.0";
        QTest::newRow("no file") << QByteArray() << false << "1.0"
                                 << "1.0";
        QTest::newRow("nothing") << QByteArray() << false << ""
                                 << "dev";
    }
    void load_project_version()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, exists);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QTemporaryDir root;
        if (exists) {
            QFile out(root.filePath("VERSION"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        QCOMPARE(agent::load_project_version(root.path(), stored), expected);
    }

    void extract_qss_prefers_the_asset_then_the_file()
    {
        QTemporaryDir program;
        QVERIFY(QDir(program.path()).mkpath("styles"));
        QCOMPARE(extract_qss(UiAsset{}, program.path()), QString());
        QFile file(program.filePath("styles/default.qss"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("QWidget { color: red; }");
        file.close();
        QCOMPARE(extract_qss(UiAsset{std::string("qss"), std::string()}, program.path()),
                 QStringLiteral("QWidget { color: red; }"));
        QCOMPARE(extract_qss(UiAsset{std::string("qss"), std::string("QLabel { color: \xc3\xa9; }")}, program.path()),
                 QString::fromUtf8("QLabel { color: \xc3\xa9; }"));
    }

    void tray_tool_tip_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << "2.1"
                                 << "Tarnwick Agent 2.1";
        QTest::newRow("empty") << ""
                               << "Tarnwick Agent";
        QTest::newRow("trailing blanks") << "2.1  "
                                         << "Tarnwick Agent 2.1";
    }
    void tray_tool_tip()
    {
        QFETCH(QString, version);
        QFETCH(QString, expected);
        QCOMPARE(agent::tray_tool_tip(version), expected);
    }

    void password_dialog_returns_the_entry()
    {
        PasswordDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter Password"));
        QCOMPARE(dialog.input()->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.findChild<QLabel*>()->text() == QStringLiteral("Password:"));
        dialog.show();
        QTest::keyClicks(dialog.input(), "abc 1");
        auto* ok = dialog.findChild<QPushButton*>();
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QString shots = qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            dialog.show();
            QVERIFY(dialog.grab().save(shots + "/password_dialog.png"));
        }
        QCOMPARE(dialog.get_password(), QStringLiteral("abc 1"));
    }
};

QTEST_MAIN(TestAgentProgram)
#include "tst_agent_program.moc"
