#include "agent/core/distribution_commands.h"

#include "agent/core/file_distribution.h"

namespace tarnwick::agent {

void DistributionCommands::add_handlers(HandlerTable& table)
{
    table.emplace("distribute_files", [this](const Json& params) { return distribute_files(params); });
}

Json DistributionCommands::distribute_files(const Json& params)
{
    return distribute_files_under(params.is_object() ? params : Json::object());
}

} // namespace tarnwick::agent
