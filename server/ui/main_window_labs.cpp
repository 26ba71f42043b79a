#include "server/ui/main_window.h"

#include <QAction>
#include <QDateTime>
#include <QInputDialog>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "protocol/json_access.h"
#include "server/app/routine_lab_scan_thread.h"
#include "server/app/time_texts.h"
#include "server/config/monitor_store.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/discovery_dialog.h"

namespace tarnwick::monitor {
namespace {

constexpr const char* LAST_ROUTINE_SCAN_KEY = "discovery/last_routine_scan_at";

// The Json views other code reads, refreshed after every change of the labs.
void sync_lab_views(MainWindow& w)
{
    w.saved_labs = w.lab_definitions.stored_value();
    Json devices = Json::object();
    for (const auto& [key, device] : w.lab_definitions.discovered_devices())
        devices[key] = device;
    w.discovered_devices = std::move(devices);
}

// Merges the lab fields into the PC's record. A discovered PC counts as offline until its agent is
// identified; a connected PC keeps what its agent reported.
void merge_lab_record(MainWindow& w, const DeviceRegistration& registration)
{
    w.upsert_device(registration.pc_name, registration.state);
    if (registration.mark_offline)
        w.set_device_online(registration.pc_name, false);
}

QString utc_now_text(const Clock& clock)
{
    const auto ms = static_cast<qint64>(clock.wall_seconds() * 1000.0);
    return utc_iso_text(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

} // namespace

bool MainWindow::agent_identified(const std::string& pc_name) const
{
    if (!transport_running())
        return false;
    TCPClientThread* thread = tcp_server();
    if (!thread)
        return false;
    const auto record = thread->worker()->hub().registry().get_by_pc_name(pc_name);
    return record && !record->pc_name().empty();
}

void MainWindow::load_lab_definitions()
{
    Json stored = Json::object();
    try {
        stored = settings->load_labs();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Saved labs could not be loaded: ") + QString::fromStdString(e.what()));
    }
    std::vector<Json> held;
    if (stored.is_object()) {
        for (const auto& [name, lab] : stored.items()) {
            const Json lab_devices = protocol::object_or_empty(lab, "devices");
            for (const auto& [id, device] : lab_devices.items())
                if (device.is_object())
                    held.push_back(device);
        }
    }
    lab_definitions.load(stored.is_object() ? stored : Json::object());
    sync_lab_views(*this);
    if (!held.empty())
        add_discovered_devices(held, true);
    update_lab_actions();
}

void MainWindow::save_lab_definitions()
{
    // Code that replaced the saved_labs view (the imports) hands its labs in this way.
    if (saved_labs != lab_definitions.stored_value()) {
        lab_definitions.load(saved_labs.is_object() ? saved_labs : Json::object());
        sync_lab_views(*this);
    }
    settings->save_labs(lab_definitions.stored_value());
    update_lab_actions();
}

void MainWindow::update_lab_actions()
{
    const bool any = !saved_labs.empty();
    if (rescan_lab_action)
        rescan_lab_action->setEnabled(any);
    if (delete_lab_action)
        delete_lab_action->setEnabled(any);
}

void MainWindow::add_discovered_devices(const std::vector<Json>& devices_in, bool focus)
{
    std::vector<NameConflict> conflicts;
    const auto registrations = lab_definitions.add_discovered_devices(devices_in, &conflicts);
    sync_lab_views(*this);
    for (const auto& conflict : conflicts)
        append_log(QString::fromStdString(name_conflict_log_line(conflict)));
    for (const auto& registration : registrations) {
        merge_lab_record(*this, registration);
        if (TCPClientThread* thread = tcp_server())
            thread->worker()->add_device(registration.device);
    }
    schedule_device_map_refresh();
    update_dashboard();
    if (devices_in.empty())
        return;
    if (focus)
        show_page(LABS);
    append_log(discovered_devices_log_line(devices_in.size()));
}

void MainWindow::apply_lab_scan(const Json& scan)
{
    const LabScanOutcome outcome = lab_definitions.apply_lab_scan(scan);
    if (!outcome.applied)
        return;
    sync_lab_views(*this);
    for (const auto& conflict : outcome.conflicts)
        append_log(QString::fromStdString(name_conflict_log_line(conflict)));
    for (const auto& registration : outcome.registrations) {
        merge_lab_record(*this, registration);
        if (TCPClientThread* thread = tcp_server())
            thread->worker()->add_device(registration.device);
    }
    schedule_device_map_refresh();
    update_dashboard();
    if (!outcome.registrations.empty()) {
        if (!outcome.routine)
            show_page(LABS);
        append_log(discovered_devices_log_line(outcome.registrations.size()));
    }
    for (const auto& pc_name : outcome.offline_pc_names) {
        set_device_online(pc_name, false);
    }
    try {
        save_lab_definitions();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Saved labs could not be stored: ") + QString::fromStdString(e.what()));
    }
    append_log(outcome.log_line);
    schedule_device_map_refresh();
    update_dashboard();
}

void MainWindow::open_discovery_dialog(const std::optional<Json>& preset_lab)
{
    DiscoveryDialog dialog(tcp_settings, this, preset_lab);
    dialog.set_claimed_names(lab_definitions.claimed_names());
    connect(&dialog, &DiscoveryDialog::lab_scan_completed, this,
            [this](const Json& record) { apply_lab_scan(record); });
    if (discovery_runner)
        discovery_runner(dialog);
    else
        dialog.exec();
}

namespace {

std::optional<std::string> choose_lab(MainWindow& w, const std::string& title)
{
    const auto names = w.lab_definitions.lab_names();
    if (w.lab_chooser)
        return w.lab_chooser(title, names);
    QStringList items;
    for (const auto& name : names)
        items << QString::fromStdString(name);
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(&w, QString::fromStdString(title), QStringLiteral("Choose a lab:"), items, 0, false, &ok);
    if (!ok || chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

} // namespace

void MainWindow::rescan_saved_lab()
{
    if (lab_definitions.empty()) {
        prompter().information("Rescan Lab", "No saved labs are available. Use Find PCs to create one.");
        return;
    }
    const auto name = choose_lab(*this, "Rescan Lab");
    if (!name)
        return;
    if (const auto lab = lab_definitions.lab(*name))
        open_discovery_dialog(*lab);
}

void MainWindow::delete_saved_lab()
{
    if (lab_definitions.empty()) {
        prompter().information("Delete Lab", "No saved labs are available.");
        return;
    }
    const auto name = choose_lab(*this, "Delete Lab");
    if (!name || !lab_definitions.lab(*name))
        return;
    if (!prompter().confirm(
            {"Delete Lab",
             "Delete '" + *name + "' and its saved PC connections?\n\nPCs also saved in another lab will be kept.",
             Confirmation::Icon::question, Confirmation::Buttons::yes_cancel}))
        return;
    const LabDeletion deletion = lab_definitions.delete_saved_lab(*name);
    if (!deletion.deleted)
        return;
    sync_lab_views(*this);
    for (const auto& pc_name : deletion.removed_pc_names) {
        if (TCPClientThread* thread = tcp_server())
            thread->worker()->remove_device(pc_name);
        records().remove_device(pc_name);
    }
    try {
        save_lab_definitions();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Saved labs could not be stored: ") + QString::fromStdString(e.what()));
    }
    schedule_device_map_refresh();
    update_dashboard();
    append_log(deletion.log_line);
}

void MainWindow::reconnect_offline_agents()
{
    TCPClientThread* thread = tcp_server();
    const int count = thread ? thread->worker()->reconnect_offline() : 0;
    const ReconnectTexts texts = reconnect_texts(count);
    if (!texts.log_line.empty())
        append_log(texts.log_line);
    show_operation(QString::fromStdString(texts.title), QString::fromStdString(texts.detail),
                   QString::fromStdString(texts.level), 0);
}

void MainWindow::configure_routine_network_scans()
{
    if (!routine_scan_timer)
        return;
    if (network_scan_interval_seconds <= 0) {
        routine_scan_timer->stop();
        return;
    }
    const QString last = settings->value(QString::fromLatin1(LAST_ROUTINE_SCAN_KEY)).toString();
    if (last.trimmed().isEmpty())
        settings->setValue(QString::fromLatin1(LAST_ROUTINE_SCAN_KEY), utc_now_text(clock()));
    routine_scan_timer->start(60000);
}

void MainWindow::check_routine_network_scan()
{
    if (network_scan_interval_seconds <= 0 || lab_definitions.empty())
        return;
    if (routine_scan_thread && routine_scan_thread->isRunning())
        return;
    const QString last = settings->value(QString::fromLatin1(LAST_ROUTINE_SCAN_KEY)).toString();
    if (!routine_scan_due(last.toStdString(), static_cast<double>(network_scan_interval_seconds),
                          clock().wall_seconds()))
        return;
    start_routine_network_scan();
}

void MainWindow::start_routine_network_scan()
{
    if (routine_scan_thread && routine_scan_thread->isRunning())
        return;
    settings->setValue(QString::fromLatin1(LAST_ROUTINE_SCAN_KEY), utc_now_text(clock()));
    std::vector<Json> labs;
    for (const auto& [name, lab] : lab_definitions.labs())
        labs.push_back(lab);
    // No parent: a thread that outlives the window's close is abandoned, never destroyed running.
    auto* thread = new RoutineLabScanThread(std::move(labs), tcp_settings);
    connect(thread, &RoutineLabScanThread::lab_scanned, this, [this](const Json& record) { apply_lab_scan(record); });
    connect(thread, &RoutineLabScanThread::scan_error, this,
            [this](const QString& text) { append_log(QStringLiteral("ROUTINE SCAN ERROR: ") + text); });
    connect(thread, &QThread::finished, this, [this] { append_log("ROUTINE SCAN: saved labs refreshed."); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    routine_scan_thread = thread;
    thread->start();
}

void MainWindow::cancel_routine_scan()
{
    auto* thread = qobject_cast<RoutineLabScanThread*>(routine_scan_thread.data());
    if (!thread || !thread->isRunning())
        return;
    thread->cancel();
    if (thread->wait(3000))
        return;
    // Still running: it reports to nothing from now on and deletes itself when it ends.
    disconnect(thread, nullptr, this, nullptr);
    routine_scan_thread = nullptr;
}

} // namespace tarnwick::monitor
