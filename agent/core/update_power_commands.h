#pragma once

// Updates, the updater settings, the admin password, start with Windows, reboot and shutdown.

#include <mutex>
#include <string>

#include "agent/core/agent_command_router.h"
#include "agent/core/agent_config_database.h"
#include "agent/core/controller_context.h"
#include "agent/core/updater_interface.h"
#include "platform/power.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class UpdatePowerCommands {
public:
    // Both pointers may be null: without an updater the update commands say so, without a
    // database nothing is stored.
    UpdatePowerCommands(ControllerContext& context, UpdaterInterface* updater, AgentConfigDatabase* cfgsql);

    // check_update, install_update, set_update_config, set_admin_password,
    // set_start_with_windows, reboot, shutdown.
    void add_handlers(HandlerTable& table);

    Json check_update(const Json& params = nullptr);
    Json install_update(const Json& params = nullptr);
    Json set_update_config(const Json& params);
    Json set_admin_password(const Json& params);
    Json set_start_with_windows(const Json& params);
    Json reboot(const Json& params);
    Json shutdown(const Json& params);
    // Records the update status and sends it as the event "update_" + status.
    void publish_update_event(const std::string& status, const Json& data = nullptr);

    // A copy of the latest update status record ({} before any).
    Json latest_update_status() const;

    // delay_seconds (default 15) clamped to 10..300; raises CommandError when it does not convert.
    static std::int64_t power_delay_seconds(const Json& params);

private:
    Json schedule_power(platform::PowerAction action, const Json& params);

    ControllerContext& context_;
    UpdaterInterface* updater_;
    AgentConfigDatabase* cfgsql_;

    mutable std::mutex status_mutex_;
    Json latest_update_status_ = Json::object();
};

} // namespace tarnwick::agent
