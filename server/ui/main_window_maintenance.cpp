#include "server/ui/main_window.h"

namespace tarnwick::monitor {
} // namespace tarnwick::monitor
