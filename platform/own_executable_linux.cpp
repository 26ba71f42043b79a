#include "platform/own_executable.h"

namespace tarnwick::platform {

std::filesystem::path own_executable_path()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace tarnwick::platform
