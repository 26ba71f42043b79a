#include "server/ui/main_window.h"

#include "server/config/config_handler.h"

namespace tarnwick::monitor {

void MainWindow::load_config_file(const std::optional<QString>& path, const Json& document)
{
    if (document.is_object()) {
        loaded_policy = document;
        return;
    }
    if (!path)
        return;
    try {
        const Json loaded = ConfigHandler::load_json(*path);
        if (loaded.is_object())
            loaded_policy = loaded;
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Policy file could not be read: ") + QString::fromStdString(e.what()));
    }
}

Json MainWindow::get_current_config_dict() const
{
    return loaded_policy;
}

void MainWindow::apply_imported_policy(const Json& document)
{
    if (document.is_object())
        loaded_policy = document;
}

} // namespace tarnwick::monitor
