#include "agent/core/deletion_commands.h"

#include <exception>

#include "agent/core/agent_utils.h"
#include "agent/core/command_params.h"
#include "agent/core/file_deletion.h"

namespace tarnwick::agent {

DeletionCommands::DeletionCommands(ControllerContext& context, AgentConfigDatabase* cfgsql)
    : context_(context), cfgsql_(cfgsql)
{
}

void DeletionCommands::add_handlers(HandlerTable& table)
{
    table.emplace("delete_files", [this](const Json& params) { return delete_files(params); });
}

void DeletionCommands::verify_admin_pin(const Json& params)
{
    if (!cfgsql_)
        throw CommandError("Admin PIN cannot be verified because agent config is unavailable");
    Json app;
    try {
        app = cfgsql_->get_app_config();
    } catch (const std::exception& e) {
        // The reader's own error says what is wrong with the stored settings.
        throw CommandError(e.what());
    }
    const std::string stored = text_param(app, "admin_password");
    const std::string pin = trimmed(text_param(params, "admin_pin"));
    const auto& verify = context_.files().verify_password;
    const bool match = verify ? verify(pin, stored) : verify_password(pin, stored);
    if (trimmed(stored).empty() || !match)
        throw CommandError("Invalid admin PIN");
}

Json DeletionCommands::delete_files(const Json& raw_params)
{
    const Json params = raw_params.is_object() ? raw_params : Json::object();
    if (!lenient_flag(params, "dry_run", false)) {
        if (!lenient_flag(params, "confirm", false))
            throw CommandError("File deletion requires confirm=true");
        verify_admin_pin(params);
    }
    return FileDeletion(params, context_.files()).run();
}

} // namespace tarnwick::agent
