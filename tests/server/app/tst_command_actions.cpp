#include <QRegularExpression>
#include <QTest>

#include <set>

#include "server/app/command_actions.h"
#include "tests/support/console_concern_fakes.h"
#include "tests/support/console_fakes.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;

using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)

namespace {

// Writes only to the PCs it is told are connected ("ALL" included when listed).
class ConnectedSink : public FakeCommandSink {
public:
    bool send_command(const Json& target, const std::string& command, const Json& params, bool track,
                      const std::string& title) override
    {
        FakeCommandSink::send_command(target, command, params, track, title);
        return target.is_string() && connected.count(target.get<std::string>()) > 0;
    }
    std::set<std::string> connected;
};

} // namespace

class CommandActionsTest : public QObject {
    Q_OBJECT

    ConnectedSink sink;
    ScriptedPrompter prompter;
    RecordingLog log;
    FakeDeviceStore store;
    RecordingConcerns concerns;

    CommandActions actions() { return CommandActions(sink, prompter, log, store, concerns, concerns); }

private slots:
    void init()
    {
        sink = ConnectedSink();
        sink.connected = {"ALL", "PC1", "PC2", "LAB-A"};
        prompter = ScriptedPrompter();
        log = RecordingLog();
        store = FakeDeviceStore();
        store.add("PC1", true);
        store.add("PC2", true);
        store.add("PC3", false);
        concerns = RecordingConcerns();
    }

    void lockParameters_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Json>("expected");
        QTest::newRow("defaults-for-blank-fields") << "  "
                                                   << "\n"
                                                   << false << "secret"
                                                   << Json{{"title", "PC Access Locked"},
                                                           {"message", "This workstation has been locked remotely."},
                                                           {"reason", "Contact the supervisor."},
                                                           {"password_required", false},
                                                           {"password", ""},
                                                           {"countdown", 0}};
        QTest::newRow("trimmed-texts-untrimmed-password")
            << " Exam "
            << " Eyes front \n"
            << true << " p w "
            << Json{{"title", "Exam"},           {"message", "Eyes front"}, {"reason", "Contact the supervisor."},
                    {"password_required", true}, {"password", " p w "},     {"countdown", 0}};
    }
    void lockParameters()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, required);
        QFETCH(QString, password);
        QFETCH(Json, expected);
        QCOMPARE(lock_parameters(title.toStdString(), message.toStdString(), required, password.toStdString()),
                 expected);
    }

    void buildCommandRecord()
    {
        const Json record = build_command("PC1", "get_status");
        QVERIFY(QRegularExpression("^monitor-[0-9a-f]{12}$")
                    .match(QString::fromStdString(record["id"].get<std::string>()))
                    .hasMatch());
        QCOMPARE(record["target"], Json("PC1"));
        QCOMPARE(record["command"], Json("get_status"));
        QCOMPARE(record["params"], Json::object());
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$)")
                    .match(QString::fromStdString(record["sent_at"].get<std::string>()))
                    .hasMatch());
        QVERIFY(build_command("ALL", "x")["id"] != record["id"]);
    }

    void manualMessagesAreNotOffered()
    {
        actions().publish_manual_message("tarnwick/commands", "{}");
        QCOMPARE(prompter.shown.size(), std::size_t(1));
        QCOMPARE(prompter.shown[0].kind, std::string("information"));
        QCOMPARE(prompter.shown[0].title, std::string("TCP Monitor"));
        QCOMPARE(prompter.shown[0].text,
                 std::string("Manual raw TCP messages are not supported yet. Use the command controls."));
        QVERIFY(sink.sent.empty());
    }

    void sendSelectedWithoutSelectionInforms()
    {
        actions().send_selected_command({{}, "LAB"}, "take_screenshot");
        QVERIFY(sink.sent.empty());
        QCOMPARE(prompter.shown.size(), std::size_t(1));
        QCOMPARE(prompter.shown[0].title, std::string("No Device Selected"));
        QCOMPARE(prompter.shown[0].text, std::string("Select a device first."));
        QVERIFY(log.lines.empty());
    }

    void sendSelectedLogsOnlyWrittenPcs_data()
    {
        QTest::addColumn<Names>("selected");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("partly-written") << Names{"PC1", "PC3", "PC2", "PC1"}
                                        << QStringList{"SENT [PC1, PC2] take_screenshot"};
        QTest::newRow("nothing-written") << Names{"PC3"} << QStringList{};
    }
    void sendSelectedLogsOnlyWrittenPcs()
    {
        QFETCH(Names, selected);
        QFETCH(QStringList, lines);
        actions().send_selected_command({selected, ""}, "take_screenshot");
        QStringList logged;
        for (const auto& l : log.lines)
            logged << QString::fromStdString(l);
        QCOMPARE(logged, lines);
        for (const auto& s : sink.sent)
            QVERIFY(s.track);
    }

    void scopeSendReturnsWrittenTargets()
    {
        const auto written = actions().send_to_selected_or_all({{}, "PC"}, "start");
        // Lab "PC" holds no record (names have no dash), so nothing goes out.
        QVERIFY(written.empty());
        QVERIFY(sink.sent.empty());
        QCOMPARE(actions().send_to_selected_or_all({{}, ""}, "start"), Names{"ALL"});
        QVERIFY(log.lines.empty());
    }

    void requestStatus()
    {
        QVERIFY(actions().request_status());
        QVERIFY(actions().request_status("PC1", true));
        QCOMPARE(sink.sent.size(), std::size_t(2));
        QCOMPARE(sink.sent[0].target, Json("ALL"));
        QVERIFY(!sink.sent[0].track);
        QCOMPARE(sink.sent[1].command, std::string("get_status"));
        QVERIFY(sink.sent[1].track);
        QCOMPARE(sink.sent[1].operation_title, std::string("Finding agents"));
    }

    void blockScreenRefusesEmptyRequiredPassword()
    {
        const auto written = actions().send_block_screen({"PC1"}, lock_parameters("", "", true, ""), true);
        QVERIFY(written.empty());
        QVERIFY(sink.sent.empty());
        QCOMPARE(prompter.shown.size(), std::size_t(1));
        QCOMPARE(prompter.shown[0].kind, std::string("warning"));
        QCOMPARE(prompter.shown[0].title, std::string("Password Required"));
        QCOMPARE(prompter.shown[0].text, std::string("Enter a password or turn off password unlock."));
        QVERIFY(concerns.calls.empty());
    }

    void blockScreenSendsTrackedAndLogsWrittenTargets()
    {
        const auto written =
            actions().send_block_screen({"PC1", "PC3", "PC2"}, lock_parameters("", "", false, ""), false);
        QCOMPARE(written, (Names{"PC1", "PC2"}));
        QCOMPARE(sink.sent.size(), std::size_t(3));
        for (const auto& s : sink.sent) {
            QCOMPARE(s.command, std::string("lock_screen"));
            QVERIFY(s.track);
            QCOMPARE(s.operation_title, std::string("Locking screens"));
            QCOMPARE(s.params.value("lock_source", ""), std::string("manual"));
        }
        QCOMPARE(log.lines, std::vector<std::string>{"SENT [PC1, PC2] lock_screen"});
        QVERIFY(concerns.calls.empty());
    }

    void blockScreenRemembersTheDesiredLockOnlyWhenSomethingWentOut()
    {
        actions().send_block_screen({"ALL"}, lock_parameters("T", "", false, ""), true);
        QCOMPARE(concerns.kinds(), std::vector<std::string>{"remember_blockscreen"});
        QCOMPARE(concerns.calls[0].data.value("lock_source", ""), std::string("manual"));
        QCOMPARE(concerns.calls[0].data.value("title", ""), std::string("T"));

        concerns = RecordingConcerns();
        sink.connected.clear();
        actions().send_block_screen({"ALL"}, lock_parameters("T", "", false, ""), true);
        QVERIFY(concerns.calls.empty());
        QCOMPARE(log.lines.size(), std::size_t(1));
    }

    void quickBlockRequest_data()
    {
        QTest::addColumn<Names>("selected");
        QTest::addColumn<Names>("targets");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("remember");
        QTest::newRow("nothing-selected-is-the-fleet") << Names{} << Names{"ALL"} << "ALL" << true;
        QTest::newRow("one-of-several") << Names{"PC2"} << Names{"PC2"} << "PC2" << false;
        QTest::newRow("every-record-selected")
            << Names{"PC3", "PC1", "PC2"} << Names{"PC3", "PC1", "PC2"} << "3 selected devices" << true;
    }
    void quickBlockRequest()
    {
        QFETCH(Names, selected);
        QFETCH(Names, targets);
        QFETCH(QString, label);
        QFETCH(bool, remember);
        const auto request = actions().quick_block_request({selected, ""});
        QCOMPARE(request.targets, targets);
        QCOMPARE(QString::fromStdString(request.label), label);
        QCOMPARE(request.remember_for_all, remember);
    }

    void quickUnlock_data()
    {
        QTest::addColumn<Names>("selected");
        QTest::addColumn<Json>("cleared");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("line");
        QTest::newRow("fleet-clears-all-and-the-desired-lock")
            << Names{} << Json("ALL") << QStringList{"clear_incident", "clear_blockscreen"}
            << "SENT [ALL] unlock_screen";
        QTest::newRow("some-pcs-clear-only-the-written")
            << Names{"PC1", "PC3"} << Json{"PC1"} << QStringList{"clear_incident"} << "SENT [PC1] unlock_screen";
        QTest::newRow("nothing-written-changes-nothing") << Names{"PC3"} << Json() << QStringList{} << "";
    }
    void quickUnlock()
    {
        QFETCH(Names, selected);
        QFETCH(Json, cleared);
        QFETCH(QStringList, calls);
        QFETCH(QString, line);
        actions().quick_unlock_screen({selected, ""});
        QStringList kinds;
        for (const auto& k : concerns.kinds())
            kinds << QString::fromStdString(k);
        QCOMPARE(kinds, calls);
        if (!calls.isEmpty())
            QCOMPARE(concerns.calls[0].data, cleared);
        QCOMPARE(log.lines.empty(), line.isEmpty());
        if (!line.isEmpty())
            QCOMPARE(QString::fromStdString(log.lines.back()), line);
        for (const auto& s : sink.sent) {
            QCOMPARE(s.command, std::string("unlock_screen"));
            QCOMPARE(s.params, Json::object());
        }
    }

    void adminPassword_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("answers"); // "<cancel>" cancels
        QTest::addColumn<QString>("warning");     // "title|text"
        QTest::addColumn<QString>("sent_password");
        QTest::newRow("offline") << false << QStringList{} << "Offline|Start the TCP server first."
                                 << "";
        QTest::newRow("cancel-first") << true << QStringList{"<cancel>"} << ""
                                      << "";
        QTest::newRow("blank") << true << QStringList{"   "} << "Password Required|Enter a new admin password."
                               << "";
        QTest::newRow("cancel-confirm") << true << QStringList{"pw", "<cancel>"} << ""
                                        << "";
        QTest::newRow("mismatch") << true << QStringList{"pw1", "pw2"}
                                  << "Passwords Do Not Match|The admin passwords do not match."
                                  << "";
        QTest::newRow("blanks-around-match-and-are-dropped") << true << QStringList{"  s3cret ", "s3cret"} << ""
                                                             << "s3cret";
    }
    void adminPassword()
    {
        QFETCH(bool, running);
        QFETCH(QStringList, answers);
        QFETCH(QString, warning);
        QFETCH(QString, sent_password);
        for (const auto& a : answers)
            prompter.text_answers.push_back(a == "<cancel>" ? std::nullopt
                                                            : std::optional<std::string>(a.toStdString()));
        const auto written = actions().update_admin_password({{}, ""}, running);
        QString warned;
        for (const auto& s : prompter.shown)
            if (s.kind == "warning")
                warned = QString::fromStdString(s.title + "|" + s.text);
        QCOMPARE(warned, warning);
        if (sent_password.isEmpty()) {
            QVERIFY(sink.sent.empty());
            QVERIFY(written.empty());
            QVERIFY(log.lines.empty());
            return;
        }
        QCOMPARE(sink.sent.size(), std::size_t(1));
        QCOMPARE(sink.sent[0].command, std::string("set_admin_password"));
        QCOMPARE(sink.sent[0].params, (Json{{"password", sent_password.toStdString()}}));
        QCOMPARE(log.lines, std::vector<std::string>{"SENT [ALL] set_admin_password"});
        QCOMPARE(prompter.shown[0].title, std::string("Update Admin Password"));
        QCOMPARE(prompter.shown[0].text, std::string("New admin password:"));
        QCOMPARE(prompter.shown[1].title, std::string("Confirm Admin Password"));
        QCOMPARE(prompter.shown[1].text, std::string("Confirm new admin password:"));
    }
};

QTEST_GUILESS_MAIN(CommandActionsTest)
#include "tst_command_actions.moc"
