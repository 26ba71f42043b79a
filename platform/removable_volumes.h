#pragma once

// Removable storage volumes: which are present now, and notices of volumes arriving and leaving.
// A drive is a root such as "E:\" on Windows and a mount point elsewhere.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// Where the Linux implementation reads the mount table and the block devices' removable flags;
// tests point them at fake trees. Windows ignores them.
struct VolumeSources {
    std::string mounts = "/proc/self/mounts";
    std::string sysfs = "/sys";
};

class RemovableVolumes {
public:
    virtual ~RemovableVolumes() = default;
    // The drives of the removable volumes present now, in ascending order; nullopt when the list
    // cannot be read.
    virtual std::optional<std::vector<std::string>> list() = 0;
    // Whether `drive` is a removable volume present now.
    virtual bool is_removable(const std::string& drive) = 0;
};

struct VolumeChange {
    enum class Kind { arrival, removal };
    Kind kind = Kind::arrival;
    std::vector<std::string> drives; // ascending
};

// The system's change notices: device-change broadcasts to a hidden window of its own on Windows,
// changes of the mount table on Linux. Notices only hint; the receiver checks what is present.
class VolumeChangeSource {
public:
    virtual ~VolumeChangeSource() = default;
    // Delivers notices on the calling thread until stop(). Returns "" once stopped, or the reason
    // when no notices can be received at all.
    virtual std::string run(const std::function<void(const VolumeChange&)>& on_change) = 0;
    // Ends run() from any thread; before run() it makes run() return at once.
    virtual void stop() = 0;
};

std::unique_ptr<RemovableVolumes> make_removable_volumes(VolumeSources sources = {});
std::unique_ptr<VolumeChangeSource> make_volume_change_source(VolumeSources sources = {});

// ---- Portable rules, shared by both implementations.

// Drive roots of a unit mask: bit 0 is A:\ up to bit 25 for Z:\, in ascending order.
std::vector<std::string> drives_of_unit_mask(std::uint32_t mask);

struct MountEntry {
    std::string device;
    std::string mount_point;
};

// A field of the mount table with its octal escapes (\040 for a blank and the like) decoded.
std::string decode_mount_field(std::string_view field);

// The device and mount point of every well-formed line of a mount table.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The notices that turn `before` into `after` (both ascending): removals first, then arrivals;
// empty when nothing changed.
std::vector<VolumeChange> volume_changes(const std::vector<std::string>& before, const std::vector<std::string>& after);

} // namespace tarnwick::platform
