#include "platform/autostart.h"

namespace tarnwick::platform {

// Start at logon is the Run key of Windows; other systems report that it could not be set.
bool set_logon_entry(bool, const std::string&, const std::string&)
{
    return false;
}

} // namespace tarnwick::platform
