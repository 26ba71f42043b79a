#pragma once

// Which monitors a connect-mode agent connects to: the configured ones, else those that answer a
// discovery search, else the local machine at the configured port.

#include <functional>
#include <string>

#include "agent/shell/agent_log.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// One discovery search: (discovery port, seconds per attempt, attempts) to the list of discovered
// monitors {server_id, host, port, server_name}. Raises only when no socket can be made. An empty
// search finds nothing.
using DiscoverySearch = std::function<Json(int discovery_port, double timeout_seconds, int attempts)>;

// The search over the machine's real interfaces (UDP broadcast). Tests inject their own instead.
DiscoverySearch system_discovery_search();

// The monitor targets of the start-up. No search runs when the settings list monitors; an error of
// the search reaches the caller. `log` empty: log_agent.
Json resolve_monitor_targets(const Json& settings, const DiscoverySearch& search, const LogFunction& log = {});

// The monitor targets made from discovered monitors, in their order, with the agent's own token.
Json discovery_targets(const Json& discovered, const Json& settings);

// "label=host:port" for each target joined by ", ", or "none".
std::string monitor_targets_text(const Json& targets);

// The settings' port, 9001 when it has none.
int settings_server_port(const Json& settings);
int settings_discovery_port(const Json& settings);

} // namespace tarnwick::agent
