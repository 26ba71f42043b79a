#include "platform/system_folders.h"

#include <sys/stat.h>

namespace tarnwick::platform {

// The root file system plays the part of the system drive.
bool on_system_drive(const std::filesystem::path& path)
{
    struct stat root_info {};
    struct stat path_info {};
    if (::stat("/", &root_info) != 0)
        return true;
    std::error_code error;
    std::filesystem::path probe = std::filesystem::absolute(path, error);
    if (error)
        return true;
    // The nearest folder that exists decides, for a path not made yet.
    while (::stat(probe.c_str(), &path_info) != 0) {
        std::filesystem::path parent = probe.parent_path();
        if (parent == probe)
            return true;
        probe = std::move(parent);
    }
    return path_info.st_dev == root_info.st_dev;
}

std::vector<std::string> system_folders()
{
    return {"/",          "/bin",      "/boot",      "/dev", "/etc",     "/home",    "/lib",     "/lib32",
            "/lib64",     "/libx32",   "/media",     "/mnt", "/opt",     "/proc",    "/root",    "/run",
            "/sbin",      "/srv",      "/sys",       "/tmp", "/usr",     "/usr/bin", "/usr/lib", "/usr/lib64",
            "/usr/local", "/usr/sbin", "/usr/share", "/var", "/var/lib", "/var/log"};
}

} // namespace tarnwick::platform
