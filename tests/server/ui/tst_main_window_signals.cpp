// Every view signal, button and menu action that the window connects reaches its operation: each
// row fires one of them on a window whose transport holds one agent stand-in on 127.0.0.1, with
// that PC selected unless the row says otherwise, and checks one observable effect of the
// operation (a command on the transport, a page, a prompt, a dialog, a log line).

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "server/core/tcp_client_thread.h"
#include "server/core/transport_worker.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/session_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "server/ui/tabs/status_content_tab.h"
#include "tests/server/core/loopback_agent.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using tarnwick::test::MainWindowFixture;
using tarnwick::testing::LoopbackAgent;

namespace {

constexpr int WAIT_MS = 10000;
const std::string PC = "LAB-PC-01";

// What a row's window has around it, and what it has seen since the row fired.
struct Wiring {
    Wiring(MainWindowFixture& f, MainWindow& window, LoopbackAgent& a) : fixture(f), w(window), agent(a) {}
    MainWindowFixture& fixture;
    MainWindow& w;
    LoopbackAgent& agent;
    // The transport's command_sent records (id, target, command, sent).
    std::vector<Json> sent;
    std::size_t agent_seen = 0;
    std::size_t prompts_seen = 0;
    std::size_t bundles_seen = 0;
    int log_seen = 0;
    int wizard_runs = 0;
    int attendance_runs = 0;
    int discovery_runs = 0;
    QString modal_title;
    QStringList popup_entries;
    // A count the row takes before it fires.
    int before = 0;

    QStringList log_lines() const
    {
        QStringList lines;
        for (QTextBlock b = w.tab_ctrl->log_console->document()->firstBlock(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }
    // The next row's observations start here.
    void mark()
    {
        sent.clear();
        agent_seen = agent.received_of_type("command").size();
        prompts_seen = fixture.prompter.shown.size();
        bundles_seen = fixture.bundles.asked.size();
        log_seen = int(log_lines().size());
    }

    // A command sent since the mark to `target`; with `params`, the agent also received it with
    // at least those parameters.
    bool sent_to(const Json& target, const std::string& command, const Json& params = Json()) const
    {
        bool announced = false;
        for (const Json& r : sent)
            announced = announced || (r.value("command", "") == command && r["target"] == target);
        if (!announced)
            return false;
        if (params.is_null())
            return true;
        const auto commands = agent.received_of_type("command");
        for (std::size_t i = agent_seen; i < commands.size(); ++i) {
            const Json& m = commands[i];
            if (m.value("command", "") != command || !m.contains("params"))
                continue;
            bool all = true;
            for (const auto& [key, value] : params.items())
                all = all && m["params"].contains(key) && m["params"][key] == value;
            if (all)
                return true;
        }
        return false;
    }
    bool nothing_sent() const { return sent.empty(); }
    bool asked(const std::string& kind, const std::string& title, const std::string& text = {}) const
    {
        const auto& shown = fixture.prompter.shown;
        for (std::size_t i = prompts_seen; i < shown.size(); ++i)
            if (shown[i].kind == kind && shown[i].title == title && (text.empty() || shown[i].text == text))
                return true;
        return false;
    }
    bool chose_file(const std::string& kind, const std::string& title) const
    {
        const auto& asked = fixture.bundles.asked;
        for (std::size_t i = bundles_seen; i < asked.size(); ++i)
            if (asked[i].kind == kind && asked[i].title == title)
                return true;
        return false;
    }
    bool logged(const QString& line) const { return log_lines().mid(log_seen).contains(line); }
    bool page(MainWindow::Page p) const { return w.tabs->currentIndex() == int(p); }
    QListWidgetItem* pc_item() const
    {
        for (int row = 0; row < w.tab_map->device_list->count(); ++row)
            if (w.tab_map->device_list->item(row)->data(Qt::UserRole).toString() == QString::fromStdString(PC))
                return w.tab_map->device_list->item(row);
        return nullptr;
    }
};

// Closes the next modal dialog (or popup menu) that opens, noting its title (or its entries).
void close_next_modal(Wiring& c)
{
    QTimer::singleShot(0, &c.w, [&c] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    c.popup_entries << a->text();
            menu->close();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            c.modal_title = dialog->windowTitle().isEmpty() ? QStringLiteral("(untitled)") : dialog->windowTitle();
            dialog->reject();
        }
    });
}

// A saved lab without PCs, so that the Labs menu's lab actions are enabled.
void save_empty_lab(MainWindow& w)
{
    w.apply_lab_scan(Json{{"name", "LAB1"},
                          {"scan_input", "127.0.0.1"},
                          {"subnet", "127.0.0.1/32"},
                          {"port", 9001},
                          {"devices", Json::array()},
                          {"found_device_ids", Json::array()},
                          {"scanned_at", "2026-01-02T10:00:00"},
                          {"routine", false}});
    QVERIFY(w.rescan_lab_action->isEnabled());
}

struct Row {
    const char* name;
    std::function<void(Wiring&)> fire;
    std::function<bool(Wiring&)> ran;
    // False: nothing is selected on the labs page when the row fires.
    bool select = true;
};

void click(QPushButton* button)
{
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // Connection page.
        {"conn-connect-btn", [](Wiring& c) { click(c.w.tab_conn->btn_connect); },
         [](Wiring& c) { return !c.w.transport_running(); }},
        {"conn-settings-changed",
         [](Wiring& c) {
             Json s = c.w.tcp_settings;
             s["discovery_port"] = 47123;
             emit c.w.tab_conn->settings_changed(s);
         },
         [](Wiring& c) { return c.w.tcp_settings.value("discovery_port", 0) == 47123 && c.w.transport_running(); }},

        // Settings page.
        {"settings-save",
         [](Wiring& c) {
             Json p = c.w.tab_settings->values();
             emit c.w.tab_settings->save_requested(p);
         },
         [](Wiring& c) { return c.w.operation_title_lbl->text() == QStringLiteral("Settings saved"); }},
        {"settings-connections-export", [](Wiring& c) { emit c.w.tab_settings->connections_export_requested(); },
         [](Wiring& c) { return c.chose_file("save", "Export PC Connections"); }},
        {"settings-connections-import", [](Wiring& c) { emit c.w.tab_settings->connections_import_requested(); },
         [](Wiring& c) { return c.chose_file("open", "Import PC Connections"); }},
        {"settings-rules-export", [](Wiring& c) { emit c.w.tab_settings->rules_export_requested(); },
         [](Wiring& c) { return c.chose_file("save", "Export Policies & Rules"); }},
        {"settings-rules-import", [](Wiring& c) { emit c.w.tab_settings->rules_import_requested(); },
         [](Wiring& c) { return c.chose_file("open", "Import Policies & Rules"); }},
        {"settings-reset-layout", [](Wiring& c) { emit c.w.tab_settings->reset_layout_requested(); },
         [](Wiring& c) { return c.asked("information", "Layout Reset"); }},
        {"settings-diagnostics", [](Wiring& c) { emit c.w.tab_settings->diagnostics_requested(); },
         [](Wiring& c) { return c.chose_file("save", "Export Diagnostics"); }},

        // Dashboard.
        {"home-view-live-map", [](Wiring& c) { emit c.w.tab_home->view_live_map_requested(); },
         [](Wiring& c) { return c.page(MainWindow::LABS); }},
        {"home-metric", [](Wiring& c) { emit c.w.tab_home->metric_requested(QStringLiteral("sessions")); },
         [](Wiring& c) { return c.page(MainWindow::SESSION); }},
        {"home-start-session", [](Wiring& c) { emit c.w.tab_home->start_session_requested(); },
         [](Wiring& c) { return c.wizard_runs == 1; }},
        {"home-stop-sessions", [](Wiring& c) { emit c.w.tab_home->stop_sessions_requested(); },
         [](Wiring& c) { return c.asked("information", "No Active Sessions"); }},
        {"home-push-config", [](Wiring& c) { emit c.w.tab_home->push_config_requested(); },
         [](Wiring& c) { return c.sent_to("ALL", "set_config_rules"); }},
        {"home-acknowledge-incidents", [](Wiring& c) { emit c.w.tab_home->acknowledge_incidents_requested(); },
         [](Wiring& c) { return c.logged(QStringLiteral("ACK [ALL] no active incidents")); }},

        // Policies page.
        {"conf-add-app",
         [](Wiring& c) {
             c.before = c.w.tab_conf->app_list_widget->count();
             click(c.w.tab_conf->btn_add_app);
         },
         [](Wiring& c) { return c.w.tab_conf->app_list_widget->count() == c.before + 1; }},
        {"conf-add-rule",
         [](Wiring& c) {
             c.before = c.w.tab_conf->rule_list_widget->count();
             click(c.w.tab_conf->btn_add_rule);
         },
         [](Wiring& c) { return c.w.tab_conf->rule_list_widget->count() == c.before + 1; }},
        {"conf-broadcast", [](Wiring& c) { click(c.w.tab_conf->btn_broadcast); },
         [](Wiring& c) { return c.sent_to("ALL", "set_config_rules"); }},
        {"conf-save", [](Wiring& c) { click(c.w.tab_conf->btn_save); },
         [](Wiring& c) { return c.chose_file("save", "Save Configuration"); }},
        {"conf-load", [](Wiring& c) { click(c.w.tab_conf->btn_load); },
         [](Wiring& c) { return c.chose_file("open", "Open Configuration"); }},
        {"conf-admin-password", [](Wiring& c) { click(c.w.tab_conf->btn_admin_password); },
         [](Wiring& c) { return c.asked("ask", "Update Admin Password"); }},
        {"conf-push-update-config", [](Wiring& c) { click(c.w.tab_conf->btn_push_update_config); },
         [](Wiring& c) { return c.sent_to(PC, "set_update_config"); }},
        {"conf-check-updates", [](Wiring& c) { click(c.w.tab_conf->btn_check_updates); },
         [](Wiring& c) { return c.sent_to(PC, "check_update"); }},
        {"conf-install-updates", [](Wiring& c) { click(c.w.tab_conf->btn_install_updates); },
         [](Wiring& c) { return c.sent_to(PC, "install_update"); }},
        {"conf-mode-drop",
         [](Wiring& c) {
             // A row the cache does not know goes when the list is rebuilt for the other mode.
             new QListWidgetItem(QStringLiteral("stray"), c.w.tab_conf->rule_list_widget);
             c.w.tab_conf->mode_drop->setCurrentIndex(1);
         },
         [](Wiring& c) {
             return c.w.tab_conf->rule_list_widget->findItems(QStringLiteral("stray"), Qt::MatchExactly).isEmpty();
         }},

        // Sessions page.
        {"session-start", [](Wiring& c) { emit c.w.tab_session->start_session_requested(); },
         [](Wiring& c) { return c.wizard_runs == 1; }},
        {"session-end", [](Wiring& c) { emit c.w.tab_session->end_session_requested(); },
         [](Wiring& c) { return c.sent_to(PC, "end_session"); }},
        {"session-stop-all", [](Wiring& c) { emit c.w.tab_session->stop_all_sessions_requested(); },
         [](Wiring& c) { return c.asked("information", "No Active Sessions"); }},
        {"session-open-labs", [](Wiring& c) { emit c.w.tab_session->open_labs_requested(); },
         [](Wiring& c) { return c.page(MainWindow::LABS); }},
        {"session-attendance", [](Wiring& c) { emit c.w.tab_session->attendance_requested(); },
         [](Wiring& c) {
             return c.asked("information", "No Active Session",
                            "There is no active session to request attendance from.");
         }},
        {"session-push-policy", [](Wiring& c) { emit c.w.tab_session->push_policy_requested(); },
         [](Wiring& c) {
             return c.asked("information", "No Active Session", "There is no active session policy to push.");
         }},
        {"session-update-time", [](Wiring& c) { emit c.w.tab_session->update_time_requested(); },
         [](Wiring& c) {
             return c.asked("information", "No Active Session", "There is no active session to update.");
         }},

        // Files, status content and applied rules pages.
        {"collect-collect",
         [](Wiring& c) {
             emit c.w.tab_collect->collect_requested(c.w.tab_collect->params(QStringLiteral("selected")));
         },
         [](Wiring& c) { return c.sent_to(PC, "collect_files"); }},
        {"collect-distribute",
         [](Wiring& c) {
             emit c.w.tab_collect->distribute_requested(
                 Json{{"target_mode", "selected"}, {"files", Json::array()}, {"destination_dir", "Desktop"}});
         },
         [](Wiring& c) { return c.asked("information", "No Files"); }},
        {"collect-delete",
         [](Wiring& c) {
             emit c.w.tab_collect->delete_requested(Json{{"target_mode", "selected"}, {"paths", Json{"C:/notes.txt"}}});
         },
         [](Wiring& c) { return c.asked("confirm", "Confirm File Deletion") && c.nothing_sent(); }},
        {"status-content",
         [](Wiring& c) {
             emit c.w.tab_status_content->content_requested(
                 Json{{"target_mode", "selected"}, {"title", "Quiz"}, {"message", "Eyes front"}});
         },
         [](Wiring& c) {
             return c.sent_to(PC, "show_status_content", Json{{"title", "Quiz"}});
         }},
        {"applied-rules-snapshots", [](Wiring& c) { emit c.w.tab_applied_rules->snapshots_requested(); },
         [](Wiring& c) { return c.sent_to("ALL", "get_config"); }},

        // Labs page.
        {"map-context-menu",
         [](Wiring& c) {
             close_next_modal(c);
             const QPoint at = c.w.tab_map->device_list->visualItemRect(c.pc_item()).center();
             emit c.w.tab_map->device_list->customContextMenuRequested(at);
         },
         [](Wiring& c) { return !c.popup_entries.isEmpty(); }},
        {"map-current-item",
         [](Wiring& c) {
             c.w.tab_ctrl->set_device_detail(QString(), Json::object(), false, QStringLiteral("-"));
             emit c.w.tab_map->device_list->currentItemChanged(c.pc_item(), nullptr);
         },
         [](Wiring& c) { return c.w.tab_ctrl->target_lbl->text() == QString::fromStdString(PC); }},
        {"map-selection",
         [](Wiring& c) {
             c.w.tab_ctrl->set_device_detail(QString(), Json::object(), false, QStringLiteral("-"));
             emit c.w.tab_map->device_list->itemSelectionChanged();
         },
         [](Wiring& c) { return c.w.tab_ctrl->target_lbl->text() == QString::fromStdString(PC); }},
        {"map-filter",
         [](Wiring& c) {
             c.w.device_map_rebuilds = 0;
             emit c.w.tab_map->device_filter_changed();
             emit c.w.tab_map->device_filter_changed();
         },
         [](Wiring& c) { return c.w.device_map_rebuilds == 1; }},
        {"map-file-collection", [](Wiring& c) { emit c.w.tab_map->file_collection_requested(); },
         [](Wiring& c) { return c.page(MainWindow::COLLECT); }},
        {"map-request-files", [](Wiring& c) { emit c.w.tab_map->request_files_requested(); },
         [](Wiring& c) {
             return c.sent_to(PC, "collect_files", Json{{"mode", "drop_point"}});
         }},
        {"map-reboot",
         [](Wiring& c) {
             c.fixture.prompter.confirm_answers = {true};
             emit c.w.tab_map->reboot_requested();
         },
         [](Wiring& c) { return c.sent_to(PC, "reboot"); }},
        {"map-shutdown",
         [](Wiring& c) {
             c.fixture.prompter.confirm_answers = {true};
             emit c.w.tab_map->shutdown_requested();
         },
         [](Wiring& c) { return c.sent_to(PC, "shutdown"); }},
        {"map-refresh-btn", [](Wiring& c) { click(c.w.tab_map->refresh_btn); },
         [](Wiring& c) {
             return c.sent_to("ALL", "get_status") &&
                    c.w.operation_title_lbl->text() != QStringLiteral("Finding agents");
         }},
        {"map-scan-btn", [](Wiring& c) { click(c.w.tab_map->scan_btn); },
         [](Wiring& c) {
             return c.sent_to("ALL", "get_status") &&
                    c.w.operation_title_lbl->text() == QStringLiteral("Finding agents");
         }},
        {"map-device-view", [](Wiring& c) { emit c.w.tab_map->device_view_requested(QString::fromStdString(PC)); },
         [](Wiring& c) { return c.w.screen_viewers.count(PC) && c.sent_to(PC, "start_screen_stream"); }},
        {"map-push-config", [](Wiring& c) { emit c.w.tab_map->push_config_requested(); },
         [](Wiring& c) { return c.sent_to(PC, "set_config_rules"); }},
        {"map-start-session", [](Wiring& c) { emit c.w.tab_map->start_session_requested(); },
         [](Wiring& c) { return c.wizard_runs == 1; }},
        {"map-end-session", [](Wiring& c) { emit c.w.tab_map->end_session_requested(); },
         [](Wiring& c) { return c.sent_to(PC, "end_session"); }},
        {"map-acknowledge-incident", [](Wiring& c) { emit c.w.tab_map->acknowledge_incident_requested(); },
         [](Wiring& c) { return c.logged(QStringLiteral("ACK [LAB-PC-01] no active incident")); }},
        {"map-block-screen",
         [](Wiring& c) {
             close_next_modal(c);
             emit c.w.tab_map->block_screen_requested();
         },
         [](Wiring& c) { return !c.modal_title.isEmpty() && c.nothing_sent(); }},
        {"map-unlock-screen", [](Wiring& c) { emit c.w.tab_map->unlock_screen_requested(); },
         [](Wiring& c) {
             return c.sent_to(PC, "unlock_screen") && c.logged(QStringLiteral("SENT [LAB-PC-01] unlock_screen"));
         }},

        // Control page: the selected PCs only. The page enables its unlock and acknowledge buttons
        // by the PC's state (locked, incident), so those two are clicked by their signal.
        {"ctrl-refresh-selected", [](Wiring& c) { click(c.w.tab_ctrl->refresh_selected_btn); },
         [](Wiring& c) { return c.sent_to(PC, "get_status"); }},
        {"ctrl-show-agent", [](Wiring& c) { click(c.w.tab_ctrl->show_agent_btn); },
         [](Wiring& c) { return c.sent_to(PC, "show_status"); }},
        {"ctrl-lock-selected",
         [](Wiring& c) {
             close_next_modal(c);
             click(c.w.tab_ctrl->lock_selected_btn);
         },
         [](Wiring& c) { return !c.modal_title.isEmpty() && c.nothing_sent(); }},
        {"ctrl-unlock-selected", [](Wiring& c) { emit c.w.tab_ctrl->unlock_selected_btn->clicked(); },
         [](Wiring& c) { return c.sent_to(PC, "unlock_screen") && !c.sent_to("ALL", "unlock_screen"); }},
        {"ctrl-start-selected", [](Wiring& c) { click(c.w.tab_ctrl->start_selected_btn); },
         [](Wiring& c) { return c.sent_to(PC, "start"); }},
        {"ctrl-stop-selected", [](Wiring& c) { click(c.w.tab_ctrl->stop_selected_btn); },
         [](Wiring& c) { return c.sent_to(PC, "stop"); }},
        {"ctrl-usb-on", [](Wiring& c) { click(c.w.tab_ctrl->usb_on_btn); },
         [](Wiring& c) {
             return c.sent_to(PC, "set_tarnwick", Json{{"enabled", true}});
         }},
        {"ctrl-usb-off", [](Wiring& c) { click(c.w.tab_ctrl->usb_off_btn); },
         [](Wiring& c) {
             return c.sent_to(PC, "set_tarnwick", Json{{"enabled", false}});
         }},
        {"ctrl-screenshot", [](Wiring& c) { click(c.w.tab_ctrl->screenshot_btn); },
         [](Wiring& c) { return c.sent_to(PC, "take_screenshot"); }},
        {"ctrl-attendance", [](Wiring& c) { click(c.w.tab_ctrl->attendance_btn); },
         [](Wiring& c) { return c.attendance_runs == 1; }},
        {"ctrl-startup-on", [](Wiring& c) { click(c.w.tab_ctrl->startup_on_btn); },
         [](Wiring& c) {
             return c.sent_to(PC, "set_start_with_windows", Json{{"enabled", true}});
         }},
        {"ctrl-startup-off", [](Wiring& c) { click(c.w.tab_ctrl->startup_off_btn); },
         [](Wiring& c) {
             return c.sent_to(PC, "set_start_with_windows", Json{{"enabled", false}});
         }},
        {"ctrl-ack-incident", [](Wiring& c) { emit c.w.tab_ctrl->ack_incident_btn->clicked(); },
         [](Wiring& c) { return c.logged(QStringLiteral("ACK [LAB-PC-01] no active incident")); }},

        // The two unlock routes with nothing selected: the control page's button refuses, the
        // Control menu's Unlock sends to every PC.
        {"ctrl-unlock-nothing-selected", [](Wiring& c) { emit c.w.tab_ctrl->unlock_selected_btn->clicked(); },
         [](Wiring& c) {
             return c.asked("information", "No Device Selected", "Select a device first.") && c.nothing_sent();
         },
         false},
        {"menu-unlock-nothing-selected", [](Wiring& c) { c.w.unlock_action->trigger(); },
         [](Wiring& c) {
             return c.sent_to("ALL", "unlock_screen") && c.logged(QStringLiteral("SENT [ALL] unlock_screen"));
         },
         false},

        // Menus.
        {"menu-find-pcs", [](Wiring& c) { c.w.find_pcs_action->trigger(); },
         [](Wiring& c) { return c.discovery_runs == 1; }},
        {"menu-rescan-lab",
         [](Wiring& c) {
             save_empty_lab(c.w);
             c.w.rescan_lab_action->trigger();
         },
         [](Wiring& c) { return c.discovery_runs == 1; }},
        {"menu-delete-lab",
         [](Wiring& c) {
             save_empty_lab(c.w);
             c.w.delete_lab_action->trigger();
         },
         [](Wiring& c) { return c.asked("confirm", "Delete Lab"); }},
        {"menu-reconnect-offline", [](Wiring& c) { c.w.reconnect_offline_action->trigger(); },
         [](Wiring& c) { return c.w.operation_banner->isVisibleTo(&c.w); }},
        {"menu-refresh", [](Wiring& c) { c.w.refresh_action->trigger(); },
         [](Wiring& c) {
             return c.sent_to("ALL", "get_status") &&
                    c.w.operation_title_lbl->text() == QStringLiteral("Finding agents");
         }},
        {"menu-start-session", [](Wiring& c) { c.w.start_session_action->trigger(); },
         [](Wiring& c) { return c.wizard_runs == 1; }},
        {"menu-end-session", [](Wiring& c) { c.w.end_session_action->trigger(); },
         [](Wiring& c) { return c.sent_to(PC, "end_session"); }},
        {"menu-lock",
         [](Wiring& c) {
             close_next_modal(c);
             c.w.lock_action->trigger();
         },
         [](Wiring& c) { return !c.modal_title.isEmpty() && c.nothing_sent(); }},
        {"menu-unlock", [](Wiring& c) { c.w.unlock_action->trigger(); },
         [](Wiring& c) { return c.sent_to(PC, "unlock_screen"); }},
    };
    return table;
}

} // namespace

class MainWindowSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void eachWiringRowReachesItsOperation_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(rows().size()); ++i)
            QTest::newRow(rows()[i].name) << i;
    }

    void eachWiringRowReachesItsOperation()
    {
        QFETCH(int, row);
        const Row& r = rows()[row];
        LoopbackAgent agent;
        MainWindowFixture fixture;
        MainWindow& w = fixture.build();
        Wiring c(fixture, w, agent);
        w.session_wizard_runner = [&c](SessionWizardDialog&) {
            ++c.wizard_runs;
            return false;
        };
        w.attendance_dialog_runner = [&c](AttendancePromptDialog&) {
            ++c.attendance_runs;
            return false;
        };
        w.discovery_runner = [&c](DiscoveryDialog&) { ++c.discovery_runs; };
        w.lab_chooser = [](const std::string&, const std::vector<std::string>& names) -> std::optional<std::string> {
            return names.empty() ? std::nullopt : std::optional<std::string>(names.front());
        };
        QVERIFY(tarnwick::test::show_at(&w, 1280, 800));

        w.toggle_conn();
        QTRY_VERIFY_WITH_TIMEOUT(w.transport_running(), WAIT_MS);
        w.add_discovered_devices({Json{{"device_id", "id-1"},
                                       {"pc_name", PC},
                                       {"ip_address", "127.0.0.1"},
                                       {"port", agent.port()},
                                       {"version", "1.0"}}},
                                 false);
        QTRY_VERIFY_WITH_TIMEOUT(w.agent_identified(PC), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(c.pc_item() != nullptr, WAIT_MS);
        // The map is rebuilt no more before the selection is made.
        QTRY_VERIFY_WITH_TIMEOUT(!w.device_map_refresh_timer->isActive(), WAIT_MS);
        if (r.select) {
            c.pc_item()->setSelected(true);
            QCOMPARE(w.selected_device_names(), std::vector<std::string>{PC});
        }
        w.show_page(MainWindow::HOME);
        connect(w.tcp_binding->worker(), &TransportWorker::command_sent, &w,
                [&c](const Json& record) { c.sent.push_back(record); });
        // What the connection itself set off is done before the row fires.
        tarnwick::test::settle();
        c.mark();

        r.fire(c);
        QTRY_VERIFY2_WITH_TIMEOUT(r.ran(c), r.name, WAIT_MS);
    }
};

TARNWICK_WIDGET_TEST_MAIN(MainWindowSignalsTest)
#include "tst_main_window_signals.moc"
