#include "server/ui/main_window.h"

#include "server/core/tcp_client_thread.h"

namespace tarnwick::monitor {

bool MainWindow::send_command(const Json& target, const std::string& command, const Json& params, bool,
                              const std::string&)
{
    if (!tcp_server)
        return false;
    return tcp_server->worker()->send_command(target, command, params).sent > 0;
}

void MainWindow::request_status(const Json& target, bool show_progress)
{
    send_command(target, "get_status", Json::object(), show_progress, "Finding agents");
}

void MainWindow::quick_block_screen() {}

void MainWindow::quick_unlock_screen() {}

} // namespace tarnwick::monitor
