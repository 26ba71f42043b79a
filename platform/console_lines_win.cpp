#include "platform/console_lines.h"

#include <csignal>
#include <iostream>

namespace tarnwick::platform {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int)
{
    interrupted = 1;
}

} // namespace

void catch_console_interrupt()
{
    std::signal(SIGINT, on_interrupt);
}

bool console_interrupted()
{
    return interrupted != 0;
}

bool read_console_line(std::string& line)
{
    return !interrupted && std::getline(std::cin, line) && !interrupted;
}

} // namespace tarnwick::platform
