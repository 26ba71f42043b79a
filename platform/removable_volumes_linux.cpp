#include "platform/removable_volumes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

bool flag_set(const fs::path& file)
{
    auto text = read_file(file.string());
    return text && !text->empty() && (*text)[0] == '1';
}

// A block device counts as removable when sysfs flags it, or flags the disk it is a partition of.
bool removable_device(const fs::path& sysfs, const std::string& device)
{
    if (device.rfind("/dev/", 0) != 0)
        return false;
    std::error_code ec;
    // /dev/disk/by-label/... and the like are links to the kernel's own name.
    fs::path real = fs::canonical(device, ec);
    const std::string name = (ec ? fs::path(device) : real).filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    const fs::path entry = sysfs / "class" / "block" / name;
    if (flag_set(entry / "removable"))
        return true;
    fs::path resolved = fs::canonical(entry, ec);
    if (ec || !fs::exists(resolved / "partition", ec))
        return false;
    return flag_set(resolved.parent_path() / "removable");
}

class MountTableVolumes : public RemovableVolumes {
public:
    explicit MountTableVolumes(VolumeSources sources) : sources_(std::move(sources)) {}

    std::optional<std::vector<std::string>> list() override
    {
        auto text = read_file(sources_.mounts);
        if (!text)
            return std::nullopt;
        const fs::path sysfs(sources_.sysfs);
        std::vector<std::string> out;
        for (const MountEntry& e : parse_mount_table(*text)) {
            if (e.mount_point.empty() || !removable_device(sysfs, e.device))
                continue;
            out.push_back(e.mount_point);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    bool is_removable(const std::string& drive) override
    {
        auto drives = list();
        return drives && std::binary_search(drives->begin(), drives->end(), drive);
    }

private:
    VolumeSources sources_;
};

// The kernel flags the mount table with POLLPRI whenever a mount comes or goes. A plain file (a
// test's fake table) never raises it, so its source just waits for stop().
class MountTableChanges : public VolumeChangeSource {
public:
    explicit MountTableChanges(VolumeSources sources)
        : sources_(sources), volumes_(std::move(sources)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~MountTableChanges() override
    {
        if (wake_ >= 0)
            ::close(wake_);
    }

    std::string run(const std::function<void(const VolumeChange&)>& on_change) override
    {
        if (wake_ < 0)
            return std::string("no wake-up descriptor: ") + std::strerror(errno);
        const int table = ::open(sources_.mounts.c_str(), O_RDONLY | O_CLOEXEC);
        if (table < 0)
            return "cannot open " + sources_.mounts + ": " + std::strerror(errno);
        std::vector<std::string> known = volumes_.list().value_or(std::vector<std::string>{});
        std::string error;
        while (!stopped_) {
            pollfd fds[2] = {{table, POLLPRI, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = std::string("poll failed: ") + std::strerror(errno);
                break;
            }
            if (stopped_ || (fds[1].revents & POLLIN))
                break;
            if (fds[0].revents & POLLNVAL) {
                error = "the mount table was closed";
                break;
            }
            if (!(fds[0].revents & (POLLPRI | POLLERR)))
                continue;
            auto now = volumes_.list();
            if (!now)
                continue;
            for (const VolumeChange& change : volume_changes(known, *now))
                on_change(change);
            known = std::move(*now);
        }
        ::close(table);
        return error;
    }

    void stop() override
    {
        stopped_ = true;
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

private:
    VolumeSources sources_;
    MountTableVolumes volumes_;
    int wake_;
    std::atomic<bool> stopped_{false};
};

} // namespace

std::unique_ptr<RemovableVolumes> make_removable_volumes(VolumeSources sources)
{
    return std::make_unique<MountTableVolumes>(std::move(sources));
}

std::unique_ptr<VolumeChangeSource> make_volume_change_source(VolumeSources sources)
{
    return std::make_unique<MountTableChanges>(std::move(sources));
}

} // namespace tarnwick::platform
