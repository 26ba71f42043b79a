#pragma once

namespace tarnwick::agent {

// The lock's name; on Windows the mutex Local\Morv_Tarnwick_TCP_Agent.
inline constexpr const char* AGENT_INSTANCE_NAME = "Morv_Tarnwick_TCP_Agent";

// True when this process may run the agent; false when another agent of the session holds the lock.
bool acquire_single_instance_lock();

// Gives the lock up, if this process holds it.
void release_single_instance_lock();

} // namespace tarnwick::agent
