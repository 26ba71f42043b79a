#include "server/ui/main_window.h"

#include <QComboBox>
#include <QListWidget>
#include <QListWidgetItem>

#include <filesystem>
#include <set>

#include "protocol/json_access.h"
#include "server/app/agent_maintenance.h"
#include "server/app/value_rules.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/screen_viewer_window.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/device_map_tab.h"

namespace tarnwick::monitor {
namespace {

// Sends to each target and returns those that accepted.
std::vector<std::string> send_each(MainWindow& w, const std::vector<std::string>& targets, const std::string& command,
                                   const Json& params, bool track = false, const std::string& title = {})
{
    std::vector<std::string> accepted;
    for (const auto& target : targets)
        if (w.send_command(Json(target), command, params, track, title))
            accepted.push_back(target);
    return accepted;
}

void send_update_command(MainWindow& w, const std::string& command, const Json& params)
{
    if (w.selected_device_names().empty()) {
        const Question question = update_question(command);
        if (!w.prompter().confirm(question.title, question.text))
            return;
    }
    const auto accepted = send_each(w, w.device_scope_targets(), command, params, true, "Sending " + command);
    if (!accepted.empty())
        w.append_log("SENT " + bracketed(accepted) + " " + command);
}

void power(MainWindow& w, PowerAction action, const std::vector<std::string>& names)
{
    if (names.empty()) {
        w.prompter().information("No PCs Selected", "Select one or more PCs first.");
        return;
    }
    if (!w.prompter().confirm({power_question_title(action), power_question_text(action, names),
                               Confirmation::Icon::question, Confirmation::Buttons::yes_cancel}))
        return;
    const auto accepted =
        send_each(w, names, power_command(action), power_params(), true, power_operation_title(action));
    if (!accepted.empty())
        w.append_log(power_log_line(action, accepted));
}

} // namespace

bool MainWindow::_looks_like_http_url(const QString& value)
{
    return looks_like_http_url(value.toStdString());
}

void MainWindow::update_selected_or_all_agents()
{
    send_update_command(*this, "install_update", Json::object());
}

void MainWindow::check_updates_for_selected_or_all()
{
    send_update_command(*this, "check_update", Json::object());
}

void MainWindow::push_update_config_to_selected_or_all()
{
    const Json params = protocol::object_or_empty(get_current_config_dict(), "Updates");
    const std::string problem = update_config_problem(params);
    if (!problem.empty()) {
        prompter().warning("Invalid URL", problem);
        return;
    }
    send_update_command(*this, "set_update_config", params);
}

void MainWindow::open_screen_viewer(const QString& pc_name)
{
    if (pc_name.isEmpty())
        return;
    const std::string key = pc_name.toStdString();
    QPointer<ScreenViewerWindow> viewer;
    if (const auto open = screen_viewers.find(key); open != screen_viewers.end())
        viewer = open->second;
    if (!viewer) {
        viewer = new ScreenViewerWindow(pc_name, this);
        connect(viewer, &ScreenViewerWindow::snapshot_requested, this,
                [this](const QString& name) { send_command(Json(name.toStdString()), "take_screenshot"); });
        connect(viewer, &ScreenViewerWindow::stream_stopped, this,
                [this](const QString& name) { stop_screen_stream(name); });
        // A PC gets a new viewer only once its old one is gone, so the entry is this viewer's. It
        // is not read here: the window is half destroyed when this runs.
        connect(viewer, &QObject::destroyed, this, [this, key] { screen_viewers.erase(key); });
        screen_viewers[key] = viewer;
        if (const auto shot = latest_screenshots.find(key); shot != latest_screenshots.end())
            viewer->set_preview(text_of(shot->second, "path"), text_of(shot->second, "time"));
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    start_screen_stream(pc_name);
}

void MainWindow::start_screen_stream(const QString& pc_name)
{
    send_command(Json(pc_name.toStdString()), "start_screen_stream", screen_stream_params());
}

void MainWindow::stop_screen_stream(const QString& pc_name)
{
    send_command(Json(pc_name.toStdString()), "stop_screen_stream");
}

void MainWindow::collect_files(const Json& request)
{
    const SplitRequest split = split_collect_request(request);
    if (TCPClientThread* thread = tcp_server()) {
        // Empty restores the receiver's default folder.
        const std::filesystem::path folder =
            split.save_dir.empty() ? std::filesystem::path()
                                   : std::filesystem::path(QString::fromStdString(split.save_dir).toStdU16String());
        thread->worker()->dispatcher().file_receiver().set_collection_dir(folder);
    }
    const auto accepted = send_each(*this, request_targets(split.target_mode, selected_device_names()), "collect_files",
                                    split.params, true, "Collecting files");
    if (!accepted.empty())
        append_log(collect_log_line(split.params, split.save_dir, accepted));
}

void MainWindow::request_files_from_selected()
{
    if (selected_device_names().empty()) {
        prompter().information("No PCs Selected", "Select one or more PCs first.");
        return;
    }
    const int drop_point = tab_collect->mode_input->findData(QStringLiteral("drop_point"));
    if (drop_point >= 0)
        tab_collect->mode_input->setCurrentIndex(drop_point);
    collect_files(tab_collect->params(QStringLiteral("selected")));
}

void MainWindow::distribute_files(const Json& request)
{
    const SplitRequest split = split_request(request);
    std::vector<std::string> sources;
    for (const auto& source : protocol::array_or_empty(request, "source_paths")) {
        const QString path = text_of(source);
        if (!path.trimmed().isEmpty())
            sources.push_back(path.toStdString());
    }
    const DistributionBuild build = build_distribution_files(sources);
    if (build.too_large) {
        prompter().warning("Distribution Too Large",
                           "Selected files are too large for this first JSON-based distribution. Choose smaller "
                           "files, or we can add chunked server-to-agent transfer next.");
        return;
    }
    if (build.files.empty()) {
        prompter().information("No Files", "Choose at least one readable file or folder.");
        return;
    }
    Json files = Json::array();
    for (const auto& file : build.files)
        files.push_back(file);
    const bool replace_existing = exactly_true(request, "replace_existing");
    const Json params{{"files", std::move(files)},
                      {"destination_dir", text_of(request, "destination_dir").toStdString()},
                      {"replace_existing", replace_existing}};
    const auto accepted = send_each(*this, request_targets(split.target_mode, selected_device_names()),
                                    "distribute_files", params, true, "Distributing files");
    if (!accepted.empty())
        append_log(distribute_log_line(build.files.size(), build.raw_total, replace_existing, accepted));
}

void MainWindow::delete_files(const Json& request)
{
    const SplitRequest split = split_request(request);
    const auto targets = request_targets(split.target_mode, selected_device_names());
    if (!is_dry_run(request)) {
        const std::string text = delete_confirmation_text(targets, delete_command_summary(split.params));
        if (!prompter().confirm(
                {"Confirm File Deletion", text, Confirmation::Icon::warning, Confirmation::Buttons::yes_no})) {
            append_log("DELETE cancelled before sending command");
            return;
        }
    }
    const Json params = delete_command_params(request);
    const auto accepted = send_each(*this, targets, "delete_files", params, true, "Deleting files");
    if (!accepted.empty())
        append_log(delete_log_line(params, accepted));
}

void MainWindow::reboot_selected_devices()
{
    power(*this, PowerAction::reboot, selected_device_names());
}

void MainWindow::shutdown_selected_devices()
{
    confirm_shutdown_devices(selected_device_names());
}

void MainWindow::confirm_shutdown_devices(const std::vector<std::string>& names)
{
    power(*this, PowerAction::shutdown, names);
}

void MainWindow::show_status_content(const Json& request)
{
    const SplitRequest split = split_request(request);
    const auto accepted = send_each(*this, request_targets(split.target_mode, selected_device_names()),
                                    "show_status_content", split.params, true, "Showing status content");
    if (!accepted.empty())
        append_log(status_content_log_line(split.params, accepted));
}

} // namespace tarnwick::monitor
