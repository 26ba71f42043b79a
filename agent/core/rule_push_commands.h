#pragma once

// Application and browser rule pushes, optionally stored in the configuration database and tied
// to the configuration revision the monitor last saw.

#include <mutex>

#include "agent/core/agent_command_router.h"
#include "agent/core/agent_config_database.h"
#include "agent/core/app_worker_interface.h"
#include "agent/core/browser_worker_interface.h"
#include "agent/core/controller_context.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class RulePushCommands {
public:
    // Every pointer may be null: a missing worker takes nothing, without a database nothing is
    // stored.
    RulePushCommands(ControllerContext& context, AppWorkerInterface* appmonitor, BrowserWorkerInterface* browser,
                     AgentConfigDatabase* cfgsql);

    // set_config_rules, set_app_rules, set_browser_rules.
    void add_handlers(HandlerTable& table);

    Json set_config_rules(const Json& params);
    Json set_app_rules(const Json& params);
    Json set_browser_rules(const Json& params);

private:
    // Fails the push when expected_config_revision is given and differs from the current one.
    void check_config_revision(const Json& params);
    Json apply_app_rules(const Json& params);
    Json apply_browser_rules(const Json& params);

    ControllerContext& context_;
    AppWorkerInterface* appmonitor_;
    BrowserWorkerInterface* browser_;
    AgentConfigDatabase* cfgsql_;
    // One push at a time, from its revision check to the revision it reports.
    std::mutex push_mutex_;
};

} // namespace tarnwick::agent
