// The console window pushes a policy to two real agents in listen mode, sees it applied on both,
// sees one of them changed behind its back and brings that one back through the desired-state
// sync; the policies and applied rules pages are photographed at every step.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "server/app/value_rules.h"
#include "server/core/ip_range_scanner.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/editable_item.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/x11_desktop.h"
#include "tests/support/framed_peer.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

using tarnwick::test::log_lines;

namespace {

constexpr int WAIT_MS = 20000;
const char TOKEN[] = "e2e-policy-token";
const std::vector<std::string> PCS = {"LAB-PC-01", "LAB-PC-02"};
const char BLOCKED_APP[] = "solitaire.exe";
const char ALLOWED_SITE[] = "exam";
const char BLOCKED_SITE[] = "facebook";
const char BLOCK_MODE[] = "Block everything except...";

EditableItem* last_row(QListWidget* list)
{
    return list->count() ? qobject_cast<EditableItem*>(list->itemWidget(list->item(list->count() - 1))) : nullptr;
}

QString table_text(const QTableWidget* table)
{
    QString text;
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (const QTableWidgetItem* item = table->item(r, c))
                text += item->text() + " | ";
        text += "\n";
    }
    return text;
}

// The row of the status table whose group is `group`: its count and devices.
std::pair<QString, QString> status_row(const QTableWidget* table, const QString& group)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == group)
            return {table->item(r, 1) ? table->item(r, 1)->text() : QString(),
                    table->item(r, 2) ? table->item(r, 2)->text() : QString()};
    return {};
}

QString rule_value(const QTableWidget* table, const QString& area)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == area)
            return table->item(r, 1) ? table->item(r, 1)->text() : QString();
    return {};
}

} // namespace

class TestConsolePolicy : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    std::vector<std::unique_ptr<test::PrivateDisplay>> displays_;
    std::vector<std::unique_ptr<test::AgentProcess>> agents_;
    std::vector<int> ports_;
    std::unique_ptr<test::MainWindowFixture> fixture_;
    MainWindow* window_ = nullptr;

    MainWindow& w() { return *window_; }

    std::string config_status(const std::string& pc)
    {
        const auto& devices = w().devices();
        auto it = devices.find(pc);
        if (it == devices.end())
            return {};
        const Json state = protocol::object_or_empty(it->second, "state");
        return protocol::string_or(protocol::object_or_empty(state, "config_status"), "status");
    }
    Json runtime_of(const std::string& pc)
    {
        const Json state = protocol::object_or_empty(w().devices().at(pc), "state");
        return protocol::object_or_empty(protocol::object_or_empty(state, "current_config"), "runtime");
    }
    bool online(const std::string& pc)
    {
        auto it = w().devices().find(pc);
        return it != w().devices().end() && truthy(it->second, "online");
    }

    // Both agents' logs, the console's and the PCs' config status, written out after a failed
    // step (a failure message itself is cut short).
    void print_diagnostics()
    {
        QByteArray out;
        for (std::size_t i = 0; i < agents_.size(); ++i)
            out += "\n--- agent " + QByteArray::fromStdString(PCS[i]) + " ---\n" + agents_[i]->log_text().right(6000);
        if (window_) {
            out += "\n--- console ---\n" + log_lines(w()).join('\n').right(8000).toUtf8();
            for (const auto& pc : PCS)
                if (w().devices().count(pc))
                    out += "\n" + QByteArray::fromStdString(pc + " config_status " +
                                                            protocol::object_or_empty(w().devices().at(pc), "state")
                                                                .value("config_status", Json())
                                                                .dump() +
                                                            "\n" + w().devices().at(pc).dump().substr(0, 3000));
        }
        fprintf(stderr, "%s\n", out.constData());
    }

    void screenshot(int page, const QString& name)
    {
        w().show_page(page);
        test::settle();
        QVERIFY(!test::save_screenshot(window_, name).isEmpty());
    }

    // A monitor of its own on the agent's port, admitted with the shared token.
    std::unique_ptr<testing::FramedPeer> other_monitor(std::size_t agent)
    {
        auto peer = testing::FramedPeer::connect(ports_[agent], WAIT_MS);
        Json hello = protocol::hello("Other Console", std::nullopt, {"monitor"}, std::string(TOKEN));
        hello["monitor_id"] = "monitor-e2e-other";
        if (!peer->send(hello))
            return nullptr;
        return peer;
    }
    std::optional<Json> ask(testing::FramedPeer& peer, std::size_t agent, const std::string& command,
                            const Json& params, const std::string& id)
    {
        if (!peer.send(protocol::command(command, PCS[agent], params, id)))
            return std::nullopt;
        for (;;) {
            auto reply = peer.next_of_type("reply");
            if (!reply || protocol::string_or(*reply, "id") == id)
                return reply;
        }
    }

    void check_runtime_matches_policy(const Json& runtime, const std::string& pc)
    {
        const Json app = protocol::object_or_empty(runtime, "app");
        const Json browser = protocol::object_or_empty(runtime, "browser");
        const QByteArray shown = QByteArray::fromStdString(pc + ": " + runtime.dump());
        QVERIFY2(app.value("apps", Json()) == Json::array({BLOCKED_APP}), shown);
        QVERIFY2(browser.value("mode", Json()) == Json(BLOCK_MODE), shown);
        QVERIFY2(browser.value("whitelisted_tabs", Json()) == Json::array({ALLOWED_SITE}), shown);
        QVERIFY2(browser.value("action_blocked_tabs", Json()) == Json::array({BLOCKED_SITE}), shown);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        for (std::size_t i = 0; i < PCS.size(); ++i) {
            displays_.push_back(std::make_unique<test::PrivateDisplay>());
            QVERIFY2(displays_.back()->start(), "Xvfb did not start");
            agents_.push_back(std::make_unique<test::AgentProcess>(root_.path() + "/agent" + QString::number(i + 1),
                                                                   displays_.back()->name()));
            agents_.back()->set_host_name(QString::fromStdString(PCS[i]));
            ports_.push_back(test::free_local_port());
            QVERIFY(ports_.back() > 0);
            const Json settings{
                {"connection_mode", "listen"},  {"listen_host", "127.0.0.1"},
                {"server_port", ports_.back()}, {"device_id", "device-e2e-policy-000" + std::to_string(i + 1)},
                {"auth_token", TOKEN},          {"monitors", Json::array()}};
            QVERIFY(agents_.back()->start(settings, TOKEN));
        }
        for (std::size_t i = 0; i < agents_.size(); ++i)
            QTRY_VERIFY2_WITH_TIMEOUT(agents_[i]->accepts_connections(ports_[i]), "logs follow", 3 * WAIT_MS);

        fixture_ = std::make_unique<test::MainWindowFixture>();
        window_ = &fixture_->build();
        // It opens maximised, which on the offscreen platform is a screen narrower than a lab's.
        window_->setWindowState(Qt::WindowNoState);
        QVERIFY(test::show_at(window_, 1280, 800));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            print_diagnostics();
    }

    void cleanupTestCase()
    {
        if (window_)
            window_->close();
        window_ = nullptr;
        fixture_.reset();
        for (auto& agent : agents_)
            agent->terminate();
        agents_.clear();
        displays_.clear();
    }

    void consoleConnectsToBothAgents()
    {
        // What a user types on the connection page before pressing CONNECT.
        w().show_page(MainWindow::CONNECTION);
        w().tab_conn->host_input->setText("127.0.0.1");
        w().tab_conn->port_input->setText(QString::number(ports_[0]));
        w().tab_conn->auth_token_input->setText(TOKEN);
        QTest::mouseClick(w().tab_conn->btn_connect, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w().sidebar_connection->text(), QStringLiteral("● TCP Ready"), WAIT_MS);
        QCOMPARE(protocol::string_or(w().tcp_settings, "auth_token"), std::string(TOKEN));

        // Each agent found by a probe of its port, handed over as a lab scan would.
        std::vector<Json> found;
        for (std::size_t i = 0; i < agents_.size(); ++i) {
            IPRangeScanner scanner(ports_[i], 2.0, 4, TOKEN, protocol::string_or(w().tcp_settings, "monitor_id"),
                                   "E2E Console");
            const auto devices = scanner.scan("127.0.0.1");
            QVERIFY2(devices.size() == 1, "logs follow");
            QCOMPARE(protocol::string_or(devices[0], "pc_name"), PCS[i]);
            found.push_back(devices[0]);
        }
        w().add_discovered_devices(found);
        for (const auto& pc : PCS) {
            QTRY_VERIFY2_WITH_TIMEOUT(online(pc) && w().agent_identified(pc), "logs follow", WAIT_MS);
            QTRY_VERIFY2_WITH_TIMEOUT(w().devices().at(pc)["state"].contains("blockscreen_visible"), "logs follow",
                                      WAIT_MS);
        }
        // The connections stay up once the first answers are in.
        test::settle();
        for (const auto& pc : PCS) {
            QVERIFY2(online(pc) && w().agent_identified(pc), "logs follow");
            QVERIFY2(!log_lines(w()).contains(QString::fromStdString("TCP DISCONNECT [" + pc + "]")), "logs follow");
        }
    }

    void pushedPolicyIsAppliedByBoth()
    {
        ConfigTab& page = *w().tab_conf;
        w().show_page(MainWindow::CONFIG);
        test::settle();
        // The factory policy's rows go; the lab's own policy is typed in.
        while (page.app_list_widget->count())
            QTest::mouseClick(last_row(page.app_list_widget)->delete_btn, Qt::LeftButton);
        while (page.rule_list_widget->count())
            QTest::mouseClick(last_row(page.rule_list_widget)->delete_btn, Qt::LeftButton);
        // The removed rows go as the event loop would let them go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::settle();
        QCOMPARE(page.app_list_widget->count(), 0);
        QCOMPARE(page.mode_drop->currentText(), QString(BLOCK_MODE));

        QTest::mouseClick(page.btn_add_app, Qt::LeftButton);
        EditableItem* app = last_row(page.app_list_widget);
        QVERIFY(app && app->checkbox->isChecked());
        QTest::keyClicks(app->line_edit, BLOCKED_APP);

        QTest::mouseClick(page.btn_add_rule, Qt::LeftButton);
        QTest::keyClicks(last_row(page.rule_list_widget)->line_edit, ALLOWED_SITE);
        QTest::mouseClick(page.btn_add_rule, Qt::LeftButton);
        EditableItem* blocked = last_row(page.rule_list_widget);
        QTest::keyClicks(blocked->line_edit, BLOCKED_SITE);
        blocked->action_items.value("block_site")->trigger();
        QCOMPARE(blocked->property("ruleBehavior").toString(), QStringLiteral("blocked"));
        QVERIFY(!page.chk_persist_device_db->isChecked());
        QVERIFY(page.chk_auto_sync_desired->isChecked());
        test::settle();
        screenshot(MainWindow::CONFIG, "console_policy_policies_set");

        const std::size_t shown_before = fixture_->prompter.shown.size();
        QTest::mouseClick(page.btn_broadcast, Qt::LeftButton);
        QVERIFY2(fixture_->prompter.shown.size() == shown_before,
                 fixture_->prompter.shown.empty() ? "" : fixture_->prompter.shown.back().text.c_str());
        QVERIFY(log_lines(w()).contains("Config pushed to ALL for this session only"));
        QCOMPARE(w().desired_config_version(), 1);
        QCOMPARE(w().desired_config()["app"]["apps"], Json::array({BLOCKED_APP}));

        for (const auto& pc : PCS)
            QTRY_VERIFY2_WITH_TIMEOUT(config_status(pc) == "implemented", "logs follow", WAIT_MS);
        for (const auto& pc : PCS) {
            check_runtime_matches_policy(runtime_of(pc), pc);
            QVERIFY2(log_lines(w()).contains(QString::fromStdString("CONFIG SNAPSHOT RECEIVED [" + pc + "]")),
                     "logs follow");
        }

        AppliedRulesTab& rules = *w().tab_applied_rules;
        QTRY_COMPARE_WITH_TIMEOUT(rules.implemented_label->text(), QStringLiteral("Implemented: 2"), WAIT_MS);
        QCOMPARE(rules.different_label->text(), QStringLiteral("Different: 0"));
        QCOMPARE(rules.majority_label->text(), QStringLiteral("Majority: 2/2 snapshots"));
        QCOMPARE(status_row(rules.status_table, "Implemented"),
                 std::make_pair(QStringLiteral("2"), QStringLiteral("LAB-PC-01, LAB-PC-02")));
        QCOMPARE(rule_value(rules.rules_table, "Blocked Apps"), QString(BLOCKED_APP));
        QCOMPARE(rule_value(rules.rules_table, "Whitelisted Tabs"), QString(ALLOWED_SITE));
        screenshot(MainWindow::APPLIED_RULES, "console_policy_applied_both_ok");
        screenshot(MainWindow::CONFIG, "console_policy_policies_pushed");
    }

    void ruleChangedBehindTheConsolesBackReadsDifferent()
    {
        // Held back for now, so the drift stays on screen until the user lets the sync run.
        w().show_page(MainWindow::CONFIG);
        w().tab_conf->chk_auto_sync_desired->click();
        QVERIFY(!w().desired_state->auto_sync());

        // Another monitor empties the second PC's application list and changes its browser rules.
        auto peer = other_monitor(1);
        QVERIFY(peer);
        const Json changed{{"persist", false},
                           {"app", Json{{"apps", Json::array()}, {"persist", false}}},
                           {"browser", Json{{"mode", "Enable everything except..."},
                                            {"blacklisted_tabs", Json::array({"news"})},
                                            {"persist", false}}}};
        const auto reply = ask(*peer, 1, "set_config_rules", changed, "cmd-behind-the-back");
        QVERIFY2(reply && protocol::get_bool(*reply, "ok") == std::optional<bool>(true),
                 reply ? reply->dump().c_str() : "no reply");

        // The user asks for fresh snapshots on the applied rules page.
        w().show_page(MainWindow::APPLIED_RULES);
        QTest::mouseClick(w().tab_applied_rules->refresh_btn, Qt::LeftButton);
        QVERIFY(log_lines(w()).contains("CONFIG SNAPSHOT REQUESTED [ALL] for applied rules"));
        QTRY_VERIFY2_WITH_TIMEOUT(config_status(PCS[1]) == "different", "logs follow", WAIT_MS);
        QCOMPARE(config_status(PCS[0]), std::string("implemented"));
        const Json status = w().devices().at(PCS[1])["state"]["config_status"];
        QCOMPARE(status["detail"], Json("Apps 0/1; Browser mode"));
        QVERIFY2(log_lines(w()).contains("COMMAND OK [LAB-PC-02] set_config_rules from Other Console: Command applied"),
                 "logs follow");

        AppliedRulesTab& rules = *w().tab_applied_rules;
        QTRY_COMPARE_WITH_TIMEOUT(rules.different_label->text(), QStringLiteral("Different: 1"), WAIT_MS);
        QCOMPARE(rules.implemented_label->text(), QStringLiteral("Implemented: 1"));
        QCOMPARE(status_row(rules.status_table, "Different"),
                 std::make_pair(QStringLiteral("1"), QStringLiteral("LAB-PC-02")));
        QCOMPARE(status_row(rules.status_table, "Implemented"),
                 std::make_pair(QStringLiteral("1"), QStringLiteral("LAB-PC-01")));
        // Both rule sets have one PC: the first name's wins the tie.
        QCOMPARE(rules.majority_label->text(), QStringLiteral("Majority: 1/2 snapshots"));
        QVERIFY2(rules.detail_text->toPlainText().contains("Different rules:\nLAB-PC-02"),
                 qPrintable(rules.detail_text->toPlainText() + "\n" + table_text(rules.status_table)));
        // Nothing was pushed back while the sync was off.
        QVERIFY(!log_lines(w()).contains("Desired config synced to LAB-PC-02 for this session only"));
        screenshot(MainWindow::APPLIED_RULES, "console_policy_applied_one_different");
        screenshot(MainWindow::CONFIG, "console_policy_policies_sync_off");
    }

    void desiredStateSyncPushesTheDriftedAgentBack()
    {
        w().show_page(MainWindow::CONFIG);
        w().tab_conf->chk_auto_sync_desired->click();
        QVERIFY(w().desired_state->auto_sync());

        w().show_page(MainWindow::APPLIED_RULES);
        QTest::mouseClick(w().tab_applied_rules->refresh_btn, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(log_lines(w()).contains("Desired config synced to LAB-PC-02 for this session only"),
                                  "logs follow", WAIT_MS);
        for (const auto& pc : PCS)
            QTRY_VERIFY2_WITH_TIMEOUT(config_status(pc) == "implemented", "logs follow", WAIT_MS);
        for (const auto& pc : PCS)
            check_runtime_matches_policy(runtime_of(pc), pc);
        // The first PC was left alone.
        QVERIFY(!log_lines(w()).contains("Desired config synced to LAB-PC-01 for this session only"));

        // The agent itself, asked by another monitor, runs the console's policy again.
        auto peer = other_monitor(1);
        QVERIFY(peer);
        const auto reply = ask(*peer, 1, "get_config", Json::object(), "cmd-check-after-sync");
        QVERIFY2(reply && protocol::get_bool(*reply, "ok") == std::optional<bool>(true),
                 reply ? reply->dump().c_str() : "no reply");
        check_runtime_matches_policy(
            protocol::object_or_empty(
                protocol::object_or_empty(protocol::object_or_empty(*reply, "state"), "current_config"), "runtime"),
            PCS[1]);

        AppliedRulesTab& rules = *w().tab_applied_rules;
        QTRY_COMPARE_WITH_TIMEOUT(rules.implemented_label->text(), QStringLiteral("Implemented: 2"), WAIT_MS);
        QCOMPARE(rules.different_label->text(), QStringLiteral("Different: 0"));
        // The other monitor's blacklist stays on the agent, unused in this mode: the raw runtimes
        // still differ, the enforced rules do not.
        QCOMPARE(rules.majority_label->text(), QStringLiteral("Majority: 1/2 snapshots"));
        QCOMPARE(runtime_of(PCS[1])["browser"]["blacklisted_tabs"], Json::array({"news"}));
        screenshot(MainWindow::APPLIED_RULES, "console_policy_applied_synced_back");
        screenshot(MainWindow::CONFIG, "console_policy_policies_sync_on");
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestConsolePolicy)
#include "tst_console_policy.moc"
