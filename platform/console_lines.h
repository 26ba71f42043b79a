#pragma once

// Lines typed at a terminal, read so that Ctrl+C (or a request to end the process) ends the reading
// instead of the process, and the program can stop its threads in order.

#include <string>

namespace tarnwick::platform {

// Routes Ctrl+C and the end request to the reader. Call once, before the first read.
void catch_console_interrupt();

// Whether Ctrl+C or the end request has arrived.
bool console_interrupted();

// The next line from the standard input, without its line break. False at the end of the input and
// once interrupted; a last line without a line break is still returned.
bool read_console_line(std::string& line);

} // namespace tarnwick::platform
