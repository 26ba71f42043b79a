#include "server/ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>

#include <filesystem>
#include <set>

#include "protocol/json_access.h"
#include "server/app/attendance_intake.h"
#include "server/app/policy_document.h"
#include "server/app/session_authority.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/attendance_prompt_dialog.h"
#include "server/ui/session_wizard_dialog.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/session_tab.h"

namespace tarnwick::monitor {
namespace {

// The configuration push of a policy document for one mode.
Json session_config_push(const Json& document, const QString& mode, bool persist)
{
    return build_config_commands_from_dict(document, mode.toStdString(), persist);
}

} // namespace

// The window's side of the session and attendance rules, and the sink their commands go to.
struct MainWindow::SessionWiring : SessionHost, AttendanceHost, CommandSink {
    explicit SessionWiring(MainWindow& w) : window(w), timers(&w) {}

    // CommandSink
    bool send_command(const Json& target, const std::string& command, const Json& params, bool track,
                      const std::string& operation_title) override
    {
        if (window.session_command_sink)
            return window.session_command_sink->send_command(target, command, params, track, operation_title);
        return window.send_command(target, command, params, track, operation_title);
    }

    // SessionHost and AttendanceHost
    bool transport_running() const override { return window.transport_running(); }

    SessionPageDefaults session_page_defaults() const override
    {
        SessionPageDefaults page;
        page.name = window.tab_session->session_name_input->text();
        page.duration_minutes = window.tab_session->session_duration_spin->value();
        page.start_monitors = window.tab_session->chk_session_start_monitors->isChecked();
        page.tarnwick_enabled = window.tab_session->chk_session_tarnwick->isChecked();
        return page;
    }

    std::vector<std::string> selected_pcs() const override { return window.selected_device_names(); }

    const DeviceRecordMap& device_records() const override { return window.devices(); }

    QString device_lab(const std::string& pc_name) const override
    {
        const auto it = window.devices().find(pc_name);
        const Json state =
            it == window.devices().end() ? Json::object() : protocol::object_or_empty(it->second, "state");
        return monitor::device_lab(pc_name, state);
    }

    std::optional<Json> prompt_session_options(const SessionWizardRequest& request) override
    {
        const std::vector<SessionDevice> devices(request.devices.begin(), request.devices.end());
        SessionWizardDialog dialog(devices, request.labs, request.preselected, request.current_config, &window,
                                   window.settings->path());
        dialog.set_prompter(&window.prompter());
        const bool accepted =
            window.session_wizard_runner ? window.session_wizard_runner(dialog) : dialog.exec() == QDialog::Accepted;
        if (!accepted)
            return std::nullopt;
        return dialog.session_options();
    }

    std::optional<int> ask_minutes(const QString& title, const QString& label, int value, int minimum, int maximum,
                                   int step) override
    {
        bool ok = false;
        const int minutes = QInputDialog::getInt(&window, title, label, value, minimum, maximum, step, &ok);
        return ok ? std::optional<int>(minutes) : std::nullopt;
    }

    Json current_policy_document() const override { return window.get_current_config_dict(); }
    QString current_policy_mode() const override { return window.tab_conf->mode_drop->currentText(); }

    Json current_config_push(bool persist) const override
    {
        return session_config_push(window.get_current_config_dict(), current_policy_mode(), persist);
    }

    Json config_push_from_document(const Json& document, const QString& mode, bool persist) const override
    {
        return session_config_push(document, mode, persist);
    }

    void broadcast_config(const std::string& target) override { window.broadcast_config(Json(target)); }

    void set_session_submission_dir(const QString& folder) override
    {
        submission_dir = folder;
        if (TCPClientThread* thread = window.tcp_server())
            apply_submission_dir(*thread->worker());
    }

    // The transport is replaced on every connect, so each fresh receiver is pointed at the folder.
    void apply_submission_dir(TCPClientWorker& worker) const
    {
        worker.dispatcher().file_receiver().set_session_submission_dir(
            std::filesystem::path(submission_dir.toStdU16String()));
    }

    void upsert_device(const std::string& pc_name, const Json& state) override { window.upsert_device(pc_name, state); }

    void show_operation(const QString& title, const QString& detail, const QString& level, int timeout_ms) override
    {
        window.show_operation(title, detail, level, timeout_ms);
    }

    void refresh_dashboard() override
    {
        window.active_sessions = authority->active_sessions();
        window.attendance_prompts = intake->attendance_prompts();
        window.update_dashboard();
    }

    void send_session_attendance_prompt(const std::vector<std::string>& pcs, const Json& session) override
    {
        intake->send_session_prompt(pcs, session);
        window.attendance_prompts = intake->attendance_prompts();
    }

    QString selected_lab() const override { return window.tab_map->selected_lab(); }
    QString session_page_name() const override { return window.tab_session->session_name_input->text(); }

    std::optional<AttendancePromptParams> prompt_attendance(const QString& default_session_name,
                                                            const QString& default_save_path) override
    {
        AttendancePromptDialog dialog(default_session_name, default_save_path, &window);
        const bool accepted = window.attendance_dialog_runner ? window.attendance_dialog_runner(dialog)
                                                              : dialog.exec() == QDialog::Accepted;
        if (!accepted)
            return std::nullopt;
        return dialog.params();
    }

    MainWindow& window;
    QtOneShotTimers timers;
    std::unique_ptr<SessionAuthority> authority;
    std::unique_ptr<AttendanceIntake> intake;
    QString submission_dir;
};

void MainWindow::SessionWiringDeleter::operator()(SessionWiring* wiring) const
{
    delete wiring;
}

SessionAuthority& MainWindow::session_authority()
{
    if (!session_wiring) {
        session_wiring.reset(new SessionWiring(*this));
        SessionWiring& w = *session_wiring;
        w.authority = std::make_unique<SessionAuthority>(w, prompter(), *this, clock(), *settings, w, w.timers);
        w.intake = std::make_unique<AttendanceIntake>(w, prompter(), *this, clock(), *settings, *w.authority, w);
    }
    return *session_wiring->authority;
}

AttendanceIntake& MainWindow::attendance_intake()
{
    session_authority();
    return *session_wiring->intake;
}

void MainWindow::load_active_sessions()
{
    session_authority().load();
    active_sessions = session_authority().active_sessions();
}

void MainWindow::save_active_sessions()
{
    // Every change is stored as it happens; the close stores the record once more. It holds no
    // lock password.
    settings->save_sessions(session_authority().active_sessions());
}

void MainWindow::on_session_tick()
{
    session_authority().on_session_tick();
}

void MainWindow::apply_session_submission_dir(TCPClientWorker& worker)
{
    if (session_wiring)
        session_wiring->apply_submission_dir(worker);
}

SessionTimerSummary MainWindow::session_timer_summary() const
{
    if (!session_wiring)
        return {QStringLiteral("No active sessions"), QString(), false};
    return session_wiring->authority->session_timer_summary();
}

void MainWindow::update_session_progress()
{
    if (!tab_session)
        return;
    const std::optional<Json> session = current_session();
    if (!session) {
        tab_session->set_active_session(Json(), Json(), 0, 0);
        return;
    }
    const std::vector<std::string> targets = current_session_targets();
    long long online = 0;
    for (const std::string& pc : targets) {
        const auto it = devices().find(pc);
        if (it != devices().end() && exactly_true(it->second, "online"))
            ++online;
    }
    const Json remaining = session_wiring->authority->session_remaining_seconds(*session);
    const Json* duration = protocol::find_member(*session, "duration_seconds");
    tab_session->set_active_session(remaining, duration ? *duration : Json(), static_cast<long long>(targets.size()),
                                    online);
}

void MainWindow::update_session_indicator(const SessionTimerSummary& summary)
{
    if (!session_banner || !tabs)
        return;
    const SessionIndicator indicator = session_indicator(summary, base_window_title);
    session_banner_detail_lbl->setText(indicator.detail_text);
    session_banner->setVisible(indicator.visible);
    setWindowTitle(indicator.window_title);
    tabs->setStyleSheet(indicator.page_style);
}

void MainWindow::start_session(const std::string& target)
{
    session_authority().start_session(target);
}

void MainWindow::start_session_for_device_scope()
{
    SessionAuthority& authority = session_authority();
    authority.start_session_for_device_scope(device_scope_targets());
}

void MainWindow::end_session(const std::string& target)
{
    session_authority().end_session(target);
}

void MainWindow::end_session_for_device_scope()
{
    SessionAuthority& authority = session_authority();
    authority.end_session_for_device_scope(device_scope_targets());
}

void MainWindow::stop_all_sessions()
{
    session_authority().stop_all_sessions();
}

void MainWindow::update_current_session_time()
{
    session_authority().update_current_session_time();
}

void MainWindow::push_current_session_policy()
{
    session_authority().push_current_session_policy();
}

void MainWindow::request_current_session_attendance()
{
    session_authority().request_current_session_attendance();
}

void MainWindow::open_session_labs()
{
    show_page(LABS);
    tab_map->set_status_filter(QStringLiteral("session"));
    schedule_device_map_refresh(0);
}

void MainWindow::prune_expired_sessions(bool send_end)
{
    session_authority().prune_expired_sessions(send_end);
}

std::optional<Json> MainWindow::current_session() const
{
    if (!session_wiring)
        return std::nullopt;
    return session_wiring->authority->current_session();
}

std::vector<std::string> MainWindow::current_session_targets() const
{
    if (!session_wiring)
        return {};
    return session_wiring->authority->current_session_targets();
}

void MainWindow::handle_session_restore_request(const Json& data, const std::string& payload)
{
    session_authority().handle_session_restore_request(data, payload);
}

void MainWindow::handle_session_event(const std::string& topic, const std::string& payload, const Json& data)
{
    session_authority().handle_session_event(topic, payload, data);
}

void MainWindow::handle_session_end_requested(const Json& data)
{
    session_authority().handle_session_end_requested(data);
}

void MainWindow::prompt_attendance_for_selected()
{
    attendance_intake().prompt_attendance_for_selected();
    attendance_prompts = attendance_intake().attendance_prompts();
}

bool MainWindow::save_attendance_event(const Json& data, const std::string& payload)
{
    return attendance_intake().save_attendance_event(data, payload);
}

void MainWindow::handle_session_submission(const Json& data, const std::string& payload)
{
    attendance_intake().handle_session_submission(data, payload);
}

} // namespace tarnwick::monitor
