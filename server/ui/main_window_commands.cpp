#include "server/ui/main_window.h"

#include <QListWidget>
#include <QTimer>

#include "server/app/command_actions.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/block_screen_dialog.h"
#include "server/ui/main_window_concern_adapters.h"
#include "server/ui/tabs/device_map_tab.h"

namespace tarnwick::monitor {

namespace {

// The operation banner of the window as the tracker sees it.
class WindowOperationBanner : public OperationBanner {
public:
    explicit WindowOperationBanner(MainWindow& window) : window_(window) {}
    void show_operation(const std::string& title, const std::string& detail, const std::string& level,
                        int timeout_ms) override
    {
        window_.show_operation(QString::fromStdString(title), QString::fromStdString(detail),
                               QString::fromStdString(level), timeout_ms);
    }

private:
    MainWindow& window_;
};

} // namespace

OperationTracker& MainWindow::operation_tracker()
{
    if (!operation_tracker_) {
        operation_banner_output = std::make_unique<WindowOperationBanner>(*this);
        operation_tracker_ = std::make_unique<OperationTracker>(*operation_banner_output, clock_);
        open_operation_timer = new QTimer(this);
        open_operation_timer->setSingleShot(true);
        connect(open_operation_timer, &QTimer::timeout, this, [this] { check_open_operations(); });
    }
    return *operation_tracker_;
}

void MainWindow::check_open_operations()
{
    OperationTracker& tracker = operation_tracker();
    tracker.run_due_checks();
    current_operation_id = tracker.current_operation_id();
    if (const auto wait = tracker.next_due_in_ms())
        open_operation_timer->start(static_cast<int>(*wait));
}

bool MainWindow::send_command(const Json& target, const std::string& command, const Json& params, bool track,
                              const std::string& operation_title)
{
    if (!command_sink)
        command_sink = std::make_unique<TransportCommandSink>(operation_tracker(), devices(), *this);
    command_sink->set_worker(tcp_binding ? tcp_binding->worker() : nullptr);
    const bool sent = command_sink->send_command(target, command, params, track, operation_title);
    if (sent && track) {
        current_operation_id = operation_tracker().current_operation_id();
        if (const auto wait = operation_tracker().next_due_in_ms())
            open_operation_timer->start(static_cast<int>(*wait));
    }
    return sent;
}

void MainWindow::handle_command_sent(const Json& record)
{
    operation_tracker().handle_command_sent(record);
}

void MainWindow::request_status(const Json& target, bool show_progress)
{
    if (show_progress)
        send_command(target, "get_status", Json::object(), true, "Finding agents");
    else
        send_command(target, "get_status", Json::object(), false);
}

CommandActions& MainWindow::command_actions()
{
    if (!command_actions_) {
        WindowConcerns& faces = concern_faces();
        command_actions_ =
            std::make_shared<CommandActions>(*this, prompter(), *this, faces.devices, faces.incidents, faces.desired);
    }
    return *command_actions_;
}

std::vector<std::string> MainWindow::selected_device_names() const
{
    std::vector<std::string> names;
    if (!tab_map)
        return names;
    // selectedItems is in selection order; the list's own order is wanted, so that "the first
    // selected" is the topmost one.
    for (int row = 0; row < tab_map->device_list->count(); ++row) {
        const QListWidgetItem* item = tab_map->device_list->item(row);
        if (item->isSelected())
            names.push_back(device_item_name(item->data(Qt::UserRole).toString(), item->text()).toStdString());
    }
    return distinct_names(names);
}

DeviceSelection MainWindow::device_selection() const
{
    return {selected_device_names(), tab_map ? tab_map->selected_lab().toStdString() : std::string()};
}

std::vector<std::string> MainWindow::device_scope_targets()
{
    return tarnwick::monitor::device_scope_targets(device_selection(), concern_faces().devices);
}

void MainWindow::send_selected_command(const std::string& command, const Json& params)
{
    command_actions().send_selected_command(device_selection(), command, params);
}

std::vector<std::string> MainWindow::send_to_selected_or_all(const std::string& command, const Json& params)
{
    return command_actions().send_to_selected_or_all(device_selection(), command, params);
}

void MainWindow::prompt_block_screen(const std::vector<std::string>& targets, const QString& label,
                                     bool remember_for_all)
{
    BlockScreenDialog dialog(label, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    command_actions().send_block_screen(targets, dialog.params(), remember_for_all);
}

void MainWindow::quick_block_screen()
{
    const BlockScreenRequest request = command_actions().quick_block_request(device_selection());
    prompt_block_screen(request.targets, QString::fromStdString(request.label), request.remember_for_all);
}

void MainWindow::quick_unlock_screen()
{
    command_actions().quick_unlock_screen(device_selection());
}

void MainWindow::update_admin_password()
{
    command_actions().update_admin_password(device_selection(), transport_running());
}

} // namespace tarnwick::monitor
