#pragma once

// Requests to end the process (SIGTERM, SIGINT, SIGHUP) delivered as a readable descriptor, so the
// program ends in its own event loop instead of inside a signal handler.

namespace tarnwick::platform {

// Routes the three signals to a pipe and returns its read end, readable once a signal arrived;
// -1 where the system has no such signals or the pipe cannot be made.
int install_termination_pipe();

// Empties the pipe; returns the number of the last signal read, or 0.
int read_termination_pipe(int fd);

} // namespace tarnwick::platform
