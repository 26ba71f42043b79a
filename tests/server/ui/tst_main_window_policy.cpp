#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "protocol/json_text.h"
#include "server/app/console_concerns.h"
#include "server/app/desired_state.h"
#include "server/app/policy_document.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/editable_item.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;

using tarnwick::test::log_lines;

namespace {

bool log_has(const MainWindow& window, const QString& prefix)
{
    const QStringList lines = log_lines(window);
    return std::any_of(lines.begin(), lines.end(), [&prefix](const QString& l) { return l.startsWith(prefix); });
}

QStringList row_texts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << qobject_cast<EditableItem*>(list->itemWidget(list->item(i)))->line_edit->text();
    return out;
}

EditableItem* row(const QListWidget* list, int i)
{
    return qobject_cast<EditableItem*>(list->itemWidget(list->item(i)));
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

Json rule(bool enabled, std::vector<std::string> actions)
{
    Json list = Json::array();
    for (auto& a : actions)
        list.push_back(a);
    return Json{{"enabled", enabled}, {"actions", list}};
}

const Json POLICY{{"AppBlock", {{"games.exe", true}, {"notepad.exe", false}}},
                  {"BlockType",
                   {{"WhiteList Mode", {{"exam", true}}},
                    {"Enable everything except...", {{"news", {{"enabled", false}, {"actions", "screenshot"}}}}}}},
                  {"Session", {{"name", "Algebra"}, {"duration_minutes", 45}, {"start_monitors", false}}},
                  {"Updates", {{"version_url", "https://updates.example/agent.json"}, {"check_interval", 7200}}}};

void fill_rules(MainWindow& w)
{
    w.add_editable(w.tab_conf->app_list_widget, QStringLiteral("games.exe"), Json(true));
    w.add_editable(w.tab_conf->app_list_widget, QStringLiteral("steam.exe"), Json(false));
    w.add_editable(w.tab_conf->rule_list_widget, QStringLiteral("exam-portal"), rule(true, {"close_tab"}));
    w.add_editable(w.tab_conf->rule_list_widget, QStringLiteral("chess.com"), rule(true, {"block_site", "screenshot"}));
    w.add_editable(w.tab_conf->rule_list_widget, QStringLiteral("wiki"), rule(false, {"log_only"}));
    w.save_current_rules_to_cache();
}

// A snapshot whose runtime holds exactly what `push` asks for.
Json snapshot_of(const Json& push)
{
    return Json{{"runtime", {{"app", push["app"]}, {"browser", push["browser"]}}}};
}

} // namespace

class TestMainWindowPolicy : public QObject {
    Q_OBJECT

private slots:
    void storedPolicyWinsOverThePolicyFile()
    {
        MainWindowFixture fixture;
        QDir().mkpath(fixture.path("config"));
        write_file(fixture.path("config/default_config.json"),
                   protocol::to_indented_text(Json{{"AppBlock", {{"from-file.exe", true}}}}, 4).c_str());
        {
            MonitorStore store(fixture.path("monitor.db"));
            store.save_policy(POLICY);
        }
        MainWindow& w = fixture.build();
        QCOMPARE(row_texts(w.tab_conf->app_list_widget), (QStringList{"games.exe", "notepad.exe"}));
        QVERIFY(row(w.tab_conf->app_list_widget, 0)->checkbox->isChecked());
        QVERIFY(!row(w.tab_conf->app_list_widget, 1)->checkbox->isChecked());
        // The legacy list mode lands in "Block everything except..." with the default actions.
        QCOMPARE(w.tab_conf->mode_drop->currentText(), QString::fromLatin1(BLOCK_EXCEPT_MODE));
        QCOMPARE(row_texts(w.tab_conf->rule_list_widget), QStringList{"exam"});
        QCOMPARE(row(w.tab_conf->rule_list_widget, 0)->rule_value(), rule(true, {"close_tab", "lock_screen"}));
        QCOMPARE(w.tab_conf->update_interval_spin->value(), 7200);
        QCOMPARE(w.tab_conf->update_version_url_input->text(), QStringLiteral("https://updates.example/agent.json"));
        QVERIFY(log_has(w, "Rules loaded: local policy database"));

        // The other mode keeps its own rules for the run.
        w.tab_conf->mode_drop->setCurrentText(QString::fromLatin1(ENABLE_EXCEPT_MODE));
        QCOMPARE(row_texts(w.tab_conf->rule_list_widget), QStringList{"news"});
        QCOMPARE(row(w.tab_conf->rule_list_widget, 0)->rule_value(), rule(false, {"screenshot"}));
    }

    void withoutAStoredPolicyThePolicyFileIsLoaded()
    {
        MainWindowFixture fixture;
        QDir().mkpath(fixture.path("config"));
        write_file(fixture.path("config/default_config.json"),
                   protocol::to_indented_text(Json{{"AppBlock", {{"from-file.exe", true}}}}, 4).c_str());
        MainWindow& w = fixture.build();
        QCOMPARE(row_texts(w.tab_conf->app_list_widget), QStringList{"from-file.exe"});
        QVERIFY(log_has(w, "Rules loaded: default_config.json"));
        QCOMPARE(w.settings->load_policy()["AppBlock"], (Json{{"from-file.exe", true}}));
    }

    void savedPolicyLoadsBackByteForByte()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fill_rules(w);
        w.tab_conf->chk_update_auto_install->setChecked(true);
        const QString first = fixture.path("first.json");
        const QString second = fixture.path("second.json");
        fixture.bundles.save_answers = {first.toStdString()};
        emit w.tab_conf->btn_save->clicked();
        QVERIFY(log_has(w, "Configuration exported to: " + first));
        QCOMPARE(fixture.bundles.asked.back().title, std::string("Save Configuration"));
        QCOMPARE(fixture.bundles.asked.back().detail, std::string("tarnwick_config.json"));
        QCOMPARE(w.settings->load_policy(), protocol::parse_json_text(read_file(first).toStdString()));

        const QStringList saved_rules = row_texts(w.tab_conf->rule_list_widget);
        MainWindow& again = fixture.build();
        fixture.bundles.open_answers = {first.toStdString()};
        emit again.tab_conf->btn_load->clicked();
        QVERIFY(log_has(again, "Rules loaded: first.json"));
        QCOMPARE(row_texts(again.tab_conf->rule_list_widget), saved_rules);
        QVERIFY(saved_rules.contains("chess.com"));
        fixture.bundles.save_answers = {second.toStdString()};
        again.save_config_file();
        QVERIFY(!read_file(first).isEmpty());
        QCOMPARE(read_file(second), read_file(first));
    }

    void refusedLoadsAndImportsChangeNothing()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fill_rules(w);
        const Json before = w.get_current_config_dict();
        const Json cache_before = w.rule_cache();
        const int loaded_lines = static_cast<int>(log_lines(w).filter("Rules loaded: ").size());

        const QString broken = fixture.path("broken.json");
        write_file(broken, "{\"AppBlock\": [1, 2");
        w.load_config_file(broken);
        QVERIFY(log_has(w, "Load Error: "));
        const QString wrong = fixture.path("wrong.json");
        write_file(wrong, R"({"AppBlock": ["not", "an", "object"], "BlockType": {}})");
        w.load_config_file(wrong);
        fixture.bundles.open_answers = {broken.toStdString()};
        w.import_policy_rules();
        QCOMPARE(w.get_current_config_dict(), before);
        QCOMPARE(w.rule_cache(), cache_before);
        QCOMPARE(static_cast<int>(log_lines(w).filter("Rules loaded: ").size()), loaded_lines);

        // A cancelled file choice changes nothing either.
        fixture.bundles.open_answers = {std::nullopt};
        emit w.tab_conf->btn_load->clicked();
        QCOMPARE(w.get_current_config_dict(), before);
    }

    void pushWithoutTransportIsNeverLoggedAsPushed()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fill_rules(w);
        emit w.tab_conf->btn_broadcast->clicked();
        QCOMPARE(fixture.prompter.shown.back().title, std::string("Offline"));
        QCOMPARE(fixture.prompter.shown.back().text, std::string("Start the TCP server first."));

        // Running, but no agent is connected: the send fails.
        w.tcp_binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
        w.broadcast_config("ALL");
        w.push_config_to_selected_or_all();
        QVERIFY(log_has(w, "Config push failed for ALL"));
        QVERIFY(!log_has(w, "Config pushed"));
        QVERIFY(w.desired_config().is_null());
        QCOMPARE(w.desired_config_version(), 0);
        QVERIFY(w.device_config_push_status().empty());
        w.tcp_binding->stop();
    }

    void connectingPcIsSyncedThroughTheEntryPoints()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fill_rules(w);
        const Json push = w.build_desired_config_commands();
        w.upsert_device("LAB-PC-01", Json{{"pc_name", "LAB-PC-01"}});
        w.desired_state->remember_desired_config(push);
        // Online when the desired configuration was made: it counts as sent.
        QCOMPARE(w.device_desired_versions().at("LAB-PC-01"), 1);

        // A PC that connects later is offered it; with no transport nothing goes out or is marked.
        w.upsert_device("LAB-PC-02", Json{{"pc_name", "LAB-PC-02"}});
        w.sync_connected_device("LAB-PC-02");
        QVERIFY(!w.device_desired_versions().count("LAB-PC-02"));
        QVERIFY(!w.device_config_push_status().count("LAB-PC-02"));
        QVERIFY(!log_has(w, "Desired config synced to "));

        // The agent refused: shown failed with its message, snapshot and revision forgotten.
        w.records().set_state_key("LAB-PC-01", "config_revision", "rev-7");
        w.handle_config_push_outcome("LAB-PC-01", false, "Config revision changed");
        const Json& state = w.devices().at("LAB-PC-01")["state"];
        QCOMPARE(state["config_status"]["status"], Json("failed"));
        QCOMPARE(state["config_status"]["detail"], Json("Config revision changed"));
        QCOMPARE(state["config_revision"], Json(""));
        QVERIFY(state["current_config"].is_null());
        QVERIFY(!w.device_desired_versions().count("LAB-PC-01"));

        // Snapshots then decide: a matching one is implemented, a drifted one different.
        w.handle_config_snapshot("LAB-PC-01", Json{{"current_config", snapshot_of(push)},
                                                   {"config_revision", "rev-8"},
                                                   {"config_snapshot_received", true}});
        QCOMPARE(w.devices().at("LAB-PC-01")["state"]["config_status"]["status"], Json("implemented"));
        Json drifted = snapshot_of(push);
        drifted["runtime"]["browser"]["default_actions"] = Json::array({"log_only"});
        w.handle_config_snapshot("LAB-PC-02", Json{{"current_config", drifted}, {"config_revision", "rev-1"}});
        QCOMPARE(w.devices().at("LAB-PC-02")["state"]["config_status"],
                 (Json{{"status", "different"}, {"detail", "Browser default_actions"}}));

        // The applied rules page shows both.
        QString details;
        QTableWidget* table = w.tab_applied_rules->status_table;
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c)
                if (table->item(r, c))
                    details += table->item(r, c)->text() + " | ";
        QVERIFY2(details.contains("LAB-PC-01") && details.contains("LAB-PC-02"), qPrintable(details));

        // The inbound handlers reach the same state through the concern face.
        const Json keys = w.desired_state_concern().config_push_outcome("LAB-PC-02", true, "");
        QCOMPARE(keys["config_status"]["status"], Json("applied"));
        QCOMPARE(keys["config_status"]["detail"], Json("Agent acknowledged config command"));
        QVERIFY(keys["current_config"].is_null());
    }

    void reportsMergedFromTheTransportResolveTheConfigStatus()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fill_rules(w);
        const Json push = w.build_desired_config_commands();
        const Json client{{"pc_name", "LAB-PC-01"}, {"address", "127.0.0.1:5001"}};
        TransportWorker* worker = w.tcp_binding->worker();
        auto status = [&w] {
            return w.devices().at("LAB-PC-01")["state"].value("config_status", Json()).value("status", "");
        };
        auto snapshot_reply = [&client](const Json& snapshot) {
            return Json{{"client", client},
                        {"message",
                         {{"pc_name", "LAB-PC-01"},
                          {"id", "cmd-snapshot"},
                          {"ok", true},
                          {"message", "Command applied"},
                          {"state",
                           {{"current_config", snapshot},
                            {"config_revision", "sha256:ab"},
                            {"config_snapshot_received", true}}}}}};
        };

        emit worker->client_identified(client);
        QTRY_VERIFY_WITH_TIMEOUT(w.devices().count("LAB-PC-01"), 5000);
        QCOMPARE(status(), std::string("none"));

        w.desired_state->remember_desired_config(push);
        emit worker->event_received(
            Json{{"client", client},
                 {"message",
                  {{"pc_name", "LAB-PC-01"},
                   {"event", "command_applied"},
                   {"data", {{"command", "set_config_rules"}, {"ok", true}, {"message", "Command applied"}}}}}});
        QTRY_COMPARE_WITH_TIMEOUT(status(), std::string("applied"), 5000);
        emit worker->reply_received(snapshot_reply(snapshot_of(push)));
        QTRY_COMPARE_WITH_TIMEOUT(status(), std::string("implemented"), 5000);
        Json drifted = snapshot_of(push);
        drifted["runtime"]["app"]["apps"] = Json::array();
        emit worker->reply_received(snapshot_reply(drifted));
        QTRY_COMPARE_WITH_TIMEOUT(status(), std::string("different"), 5000);
        QCOMPARE(w.devices().at("LAB-PC-01")["state"]["config_status"]["detail"], Json("Apps 0/1"));
    }

    void autoSyncOffOffersNothing()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        QVERIFY(w.desired_state->auto_sync());
        w.tab_conf->chk_auto_sync_desired->setChecked(false);
        QVERIFY(!w.desired_state->auto_sync());
        w.tab_conf->chk_auto_sync_desired->setChecked(true);
        QVERIFY(w.desired_state->auto_sync());
    }

    void appliedRulesRequestNeedsTransportAndAgents()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        emit w.tab_applied_rules->refresh_btn->clicked();
        QCOMPARE(fixture.prompter.shown.back().title, std::string("TCP Server Offline"));
        w.tcp_binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
        emit w.tab_applied_rules->refresh_btn->clicked();
        QCOMPARE(fixture.prompter.shown.back().title, std::string("No Online Agents"));
        w.tcp_binding->stop();
    }

    void lockPasswordNeverReachesTheLog()
    {
        const std::string secret = "Unlock-Me-4471";
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        w.tcp_binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), 5000);
        w.upsert_device("LAB-PC-03", Json::object());
        w.set_device_online("LAB-PC-03", false);
        w.remember_desired_blockscreen(Json{{"message", "Eyes on the board"}, {"password", secret}});
        w.sync_connected_device("LAB-PC-03");
        w.send_command("ALL", "lock_screen", Json{{"message", "x"}, {"password", secret}}, true, "Locking");
        QCoreApplication::processEvents();
        QVERIFY(!w.desired_blockscreen().contains("password"));
        QCOMPARE(w.desired_blockscreen()["message"], Json("Eyes on the board"));
        for (const QString& line : log_lines(w))
            QVERIFY2(!line.contains(QString::fromStdString(secret)), qPrintable(line));
        QVERIFY(!w.tab_ctrl->log_console->toPlainText().contains(QString::fromStdString(secret)));
        QVERIFY(!w.operation_title_lbl->text().contains(QString::fromStdString(secret)));
        QVERIFY(!w.operation_detail_lbl->text().contains(QString::fromStdString(secret)));
        w.tcp_binding->stop();
    }

    // An application row shows the icon of the program it names, found by path or, for a name, in
    // the folders where programs are installed.
    void applicationRowFindsTheProgramItNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("icon");
        QTest::newRow("name-on-path") << "games.exe" << true;
        QTest::newRow("name-with-blanks") << "  games.exe  " << true;
        QTest::newRow("path-of-another-folder") << "{root}/gone/games.exe" << true;
        QTest::newRow("existing-path-off-path") << "{root}/apps/tool.exe" << true;
        QTest::newRow("name-found-nowhere") << "missing.exe" << false;
        QTest::newRow("blank") << "   " << false;
    }
    void applicationRowFindsTheProgramItNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, icon);
        MainWindowFixture fixture;
        QDir().mkpath(fixture.path(QStringLiteral("bin")));
        QDir().mkpath(fixture.path(QStringLiteral("apps")));
        write_file(fixture.path(QStringLiteral("bin/games.exe")), "MZ");
        write_file(fixture.path(QStringLiteral("apps/tool.exe")), "MZ");
        tarnwick::test::ScopedEnv path("PATH", fixture.path(QStringLiteral("bin")).toUtf8());
        std::vector<std::unique_ptr<tarnwick::test::ScopedEnv>> folders;
        for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA", "WINDIR"})
            folders.push_back(std::make_unique<tarnwick::test::ScopedEnv>(name, std::nullopt));
        MainWindow& w = fixture.build();
        w.tab_conf->app_list_widget->clear();
        w.add_editable(w.tab_conf->app_list_widget, text.replace(QStringLiteral("{root}"), fixture.root.path()),
                       Json(true));
        EditableItem* added = row(w.tab_conf->app_list_widget, 0);
        QCOMPARE(!added->icon_label->pixmap().isNull(), icon);

        // The lookup runs again on every edit.
        added->line_edit->setText(icon ? QStringLiteral("missing.exe") : QStringLiteral("games.exe"));
        QCOMPARE(!added->icon_label->pixmap().isNull(), !icon);
    }

    void screenshots()
    {
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        fill_rules(w);
        QVERIFY(tarnwick::test::show_at(&w, 1280, 800));
        w.show_page(MainWindow::CONFIG);
        tarnwick::test::settle();
        tarnwick::test::save_screenshot(&w, "main_window_policies_page");

        const Json push = w.build_desired_config_commands();
        for (const char* name : {"LAB-PC-01", "LAB-PC-02", "LAB-PC-03"})
            w.upsert_device(name, Json{{"pc_name", name}, {"agent_active", true}});
        w.desired_state->remember_desired_config(push);
        w.handle_config_snapshot("LAB-PC-01", Json{{"current_config", snapshot_of(push)}, {"config_revision", "r1"}});
        Json drifted = snapshot_of(push);
        drifted["runtime"]["app"]["apps"] = Json::array();
        w.handle_config_snapshot("LAB-PC-02", Json{{"current_config", drifted}, {"config_revision", "r2"}});
        w.refresh_config_status_views();
        w.show_page(MainWindow::APPLIED_RULES);
        tarnwick::test::settle();
        tarnwick::test::save_screenshot(&w, "main_window_applied_rules");
        QVERIFY(w.tab_applied_rules->status_table->rowCount() > 0);
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestMainWindowPolicy)
#include "tst_main_window_policy.moc"
