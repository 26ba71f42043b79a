#include "agent/shell/single_instance_lock.h"

#include "platform/single_instance.h"

namespace tarnwick::agent {

bool acquire_single_instance_lock()
{
    return platform::acquire_single_instance(AGENT_INSTANCE_NAME);
}

void release_single_instance_lock()
{
    platform::release_single_instance();
}

} // namespace tarnwick::agent
