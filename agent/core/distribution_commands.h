#pragma once

// File distribution: writes the files one command carries under a destination folder.

#include "agent/core/agent_command_router.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class DistributionCommands {
public:
    // distribute_files.
    void add_handlers(HandlerTable& table);

    Json distribute_files(const Json& params);
};

} // namespace tarnwick::agent
