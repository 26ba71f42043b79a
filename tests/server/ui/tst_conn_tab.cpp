#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "server/config/tcp_settings.h"
#include "server/ui/tabs/conn_tab.h"
#include "tests/support/scoped_env.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::ConnTab;
using tarnwick::test::ScopedEnv;

namespace {

QStringList captured_messages;
void capture_message(QtMsgType, const QMessageLogContext&, const QString& text)
{
    captured_messages << text;
}

QString form_label(QWidget* field)
{
    auto* form = field->parentWidget()->findChild<QFormLayout*>();
    auto* label = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class ConnTabTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;

private slots:
    void initTestCase()
    {
        // The stored settings live in a private home; no keyring is reached.
        QVERIFY(home_.isValid());
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            env_.push_back(std::make_unique<ScopedEnv>(name, home_.filePath(name).toUtf8()));
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "TARNWICK_TCP_HOST", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT",
              "TARNWICK_TCP_AUTH_TOKEN", "TARNWICK_MONITOR_ID", "TARNWICK_MONITOR_NAME"})
            env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath("qsettings"));
    }

    void formTextsAndStartState()
    {
        ConnTab tab;
        QCOMPARE(form_label(tab.host_input), QStringLiteral("Bind Host:"));
        QCOMPARE(form_label(tab.port_input), QStringLiteral("TCP Port:"));
        QCOMPARE(form_label(tab.discovery_port_input), QStringLiteral("Discovery UDP Port:"));
        QCOMPARE(form_label(tab.auth_token_input), QStringLiteral("Auth Token:"));
        QCOMPARE(form_label(tab.status_label), QStringLiteral("Status:"));
        QCOMPARE(tab.host_input->placeholderText(), QStringLiteral("0.0.0.0"));
        QCOMPARE(tab.port_input->placeholderText(), QStringLiteral("9001"));
        QCOMPARE(tab.discovery_port_input->placeholderText(), QStringLiteral("9002"));
        QCOMPARE(tab.auth_token_input->placeholderText(), QStringLiteral("Shared agent token"));
        QCOMPARE(tab.auth_token_input->echoMode(), QLineEdit::Password);
        QCOMPARE(tab.status_label->text(), QStringLiteral("Offline"));
        QCOMPARE(tab.status_label->objectName(), QStringLiteral("connectionStatus"));
        QCOMPARE(tab.status_label->property("state").toString(), QStringLiteral("offline"));
        QVERIFY(tab.progress->isHidden());
        QVERIFY(!tab.progress->isTextVisible());
        QCOMPARE(tab.btn_save_settings->text(), QStringLiteral("SAVE SETTINGS"));
        QCOMPARE(tab.btn_connect->text(), QStringLiteral("CONNECT"));
        QCOMPARE(tab.btn_connect->objectName(), QStringLiteral("connectBtn"));
        // Filled from the (empty) store at construction.
        QCOMPARE(tab.host_input->text(), QStringLiteral("0.0.0.0"));
        QCOMPARE(tab.port_input->text(), QStringLiteral("9001"));
        QCOMPARE(tab.discovery_port_input->text(), QStringLiteral("9002"));
        QCOMPARE(tab.auth_token_input->text(), QString());
        auto* hint = tab.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(hint);
    }

    void loadsTheStoredSettings()
    {
        tarnwick::monitor::save_tcp_settings(Json{{"host", "127.0.0.1"}, {"port", 9101}, {"discovery_port", 9102}});
        ScopedEnv token("TARNWICK_TCP_AUTH_TOKEN", "lab-token-42");
        ConnTab tab;
        QCOMPARE(tab.host_input->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(tab.port_input->text(), QStringLiteral("9101"));
        QCOMPARE(tab.discovery_port_input->text(), QStringLiteral("9102"));
        QCOMPARE(tab.auth_token_input->text(), QStringLiteral("lab-token-42"));
        QVERIFY(!tab.auth_token_input->displayText().contains("lab-token-42"));
        tarnwick::monitor::save_tcp_settings(Json{{"host", "0.0.0.0"}, {"port", 9001}, {"discovery_port", 9002}});
    }

    void unreadableSettingsShowDefaultsAndNeverLogTheToken()
    {
        ScopedEnv port("TARNWICK_TCP_PORT", "not-a-port");
        ScopedEnv token("TARNWICK_TCP_AUTH_TOKEN", "lab-token-42");
        captured_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture_message);
        ConnTab tab;
        qInstallMessageHandler(previous);
        QCOMPARE(tab.port_input->text(), QStringLiteral("9001"));
        QCOMPARE(tab.auth_token_input->text(), QString());
        QCOMPARE(captured_messages.size(), 1);
        QVERIFY(captured_messages[0].contains("TARNWICK_TCP_PORT"));
        QVERIFY(!captured_messages.join('\n').contains("lab-token-42"));
    }

    void settingsDict_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("discovery");
        QTest::addColumn<QString>("token");
        QTest::addColumn<Json>("expected");
        QTest::newRow("blank-host-and-ports")
            << ""
            << ""
            << "  "
            << "" << Json{{"host", "0.0.0.0"}, {"port", 9001}, {"discovery_port", 9002}, {"auth_token", ""}};
        QTest::newRow("blanks-around-numbers")
            << "  10.1.2.3 "
            << " 9101 "
            << "\t9102"
            << " tok en "
            << Json{{"host", "10.1.2.3"}, {"port", 9101}, {"discovery_port", 9102}, {"auth_token", " tok en "}};
        QTest::newRow("no-whole-number")
            << "lab"
            << "90x1"
            << "9.5"
            << "t" << Json{{"host", "lab"}, {"port", 9001}, {"discovery_port", 9002}, {"auth_token", "t"}};
        QTest::newRow("out-of-range-is-not-checked-here")
            << "h"
            << "70000"
            << "0"
            << "" << Json{{"host", "h"}, {"port", 70000}, {"discovery_port", 0}, {"auth_token", ""}};
    }
    void settingsDict()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, discovery);
        QFETCH(QString, token);
        QFETCH(Json, expected);
        ConnTab tab;
        tab.host_input->setText(host);
        tab.port_input->setText(port);
        tab.discovery_port_input->setText(discovery);
        tab.auth_token_input->setText(token);
        QCOMPARE(tab.settings_dict(), expected);
    }

    void saveButtonEmitsTheSettings()
    {
        ConnTab tab;
        QSignalSpy spy(&tab, &ConnTab::settings_changed);
        tab.port_input->setText("9201");
        tab.auth_token_input->setText("secret");
        QTest::mouseClick(tab.btn_save_settings, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Json>(), tab.settings_dict());
        QCOMPARE(spy.at(0).at(0).value<Json>().at("port"), Json(9201));
    }

    void applySettingsFillsMissingKeys()
    {
        ConnTab tab;
        tab.apply_settings(Json{{"host", "192.168.5.1"}, {"port", 9301}, {"monitor_name", "x"}});
        QCOMPARE(tab.host_input->text(), QStringLiteral("192.168.5.1"));
        QCOMPARE(tab.port_input->text(), QStringLiteral("9301"));
        QCOMPARE(tab.discovery_port_input->text(), QStringLiteral("9002"));
        QCOMPARE(tab.auth_token_input->text(), QString());
        tab.apply_settings(Json::object());
        QCOMPARE(tab.host_input->text(), QStringLiteral("0.0.0.0"));
        QCOMPARE(tab.port_input->text(), QStringLiteral("9001"));
    }

    void connectionState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bar_shown");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("connected") << "connected"
                                   << ""
                                   << "Connected" << false << 1 << 1;
        QTest::newRow("connecting-with-host") << "connecting"
                                              << "0.0.0.0"
                                              << "Connecting... - 0.0.0.0" << true << 0 << 0;
        QTest::newRow("offline") << "offline"
                                 << ""
                                 << "Offline" << false << 1 << 0;
        QTest::newRow("other-words-capitalised") << "bind failed"
                                                 << "port in use"
                                                 << "Bind Failed - port in use" << false << 1 << 0;
    }
    void connectionState()
    {
        QFETCH(QString, state);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        QFETCH(bool, bar_shown);
        QFETCH(int, maximum);
        QFETCH(int, value);
        ConnTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 600, 400));
        tab.set_connection_state(state, detail);
        QCOMPARE(tab.status_label->text(), text);
        QCOMPARE(tab.status_label->property("state").toString(), state);
        QCOMPARE(tab.progress->isVisible(), bar_shown);
        QCOMPARE(tab.progress->minimum(), 0);
        QCOMPARE(tab.progress->maximum(), maximum);
        if (maximum > 0)
            QCOMPARE(tab.progress->value(), value);
    }

    void stateStyleIsReadAgain()
    {
        ConnTab tab;
        tab.setStyleSheet("QLabel#connectionStatus[state=\"connected\"] { color: #067647; }");
        QVERIFY(tarnwick::test::show_at(&tab, 600, 400));
        tab.set_connection_state("connected");
        tarnwick::test::settle();
        QCOMPARE(tab.status_label->palette().color(QPalette::WindowText), QColor("#067647"));
    }

    void screenshots()
    {
        ConnTab tab;
        tab.auth_token_input->setText("lab-token-42");
        QVERIFY(tarnwick::test::show_at(&tab, 640, 420));
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "conn_tab_offline").isEmpty());
        tab.set_connection_state("connecting", "0.0.0.0");
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "conn_tab_connecting").isEmpty());
        tab.set_connection_state("connected");
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "conn_tab_connected").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(ConnTabTest)
#include "tst_conn_tab.moc"
