#pragma once

// Child programs of a windowless program, kept windowless.

class QProcess;

namespace tarnwick::platform {

// Makes the child that `process` starts open no console window of its own (Windows); elsewhere
// nothing changes. Call before start().
void hide_child_console(QProcess& process);

} // namespace tarnwick::platform
