#include "server/ui/main_window.h"

#include <QTimer>

#include "server/core/tcp_client_thread.h"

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
    command_sink->set_worker(tcp_server ? tcp_server->worker() : nullptr);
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

void MainWindow::quick_block_screen() {}

void MainWindow::quick_unlock_screen() {}

} // namespace tarnwick::monitor
