#pragma once

// Remote deletion, fenced by its confirmation and the admin PIN.

#include "agent/core/agent_command_router.h"
#include "agent/core/agent_config_database.h"
#include "agent/core/controller_context.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class DeletionCommands {
public:
    // `cfgsql` may be null: then only dry runs pass.
    DeletionCommands(ControllerContext& context, AgentConfigDatabase* cfgsql);

    // delete_files.
    void add_handlers(HandlerTable& table);

    Json delete_files(const Json& params);

private:
    // Fails the command unless the PIN matches the stored admin password.
    void verify_admin_pin(const Json& params);

    ControllerContext& context_;
    AgentConfigDatabase* cfgsql_;
};

} // namespace tarnwick::agent
