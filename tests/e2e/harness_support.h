#pragma once

// Pieces shared by the agent harness processes of the end-to-end tests.

#include <cstdio>
#include <string>

#include "agent/core/local_agent_controller.h"

namespace tarnwick::agent::e2e {

// The value after `name` on the command line, else `fallback`.
inline std::string argument(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

// Test machines run as root: a harness reports a power command and never runs one, and types
// nothing into the desktop.
inline void make_harmless(LocalAgentController& controller)
{
    PolicyServices policy;
    policy.launch_power_command = [](const platform::PowerCommand& command) {
        std::fprintf(stderr, "agent: power command not run: %s\n", command.program.c_str());
        return true;
    };
    policy.close_tab_keystroke = [] {};
    controller.set_policy_services(std::move(policy));
}

} // namespace tarnwick::agent::e2e
