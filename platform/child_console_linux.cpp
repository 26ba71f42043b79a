#include "platform/child_console.h"

namespace tarnwick::platform {

void hide_child_console(QProcess&) {}

} // namespace tarnwick::platform
