#pragma once

// A fake mount table and sysfs tree in a temporary folder, laid out as the kernel lays them out:
// disks under devices/<bus>/block/<disk> with their removable flag, partitions inside their disk
// with a partition file, and class/block/<name> links to both.

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/removable_volumes.h"
#include "tests/support/scoped_env.h"

namespace tarnwick::test {

class FakeVolumeTree {
public:
    FakeVolumeTree() { write_mounts(); }

    bool valid() const { return dir_.isValid(); }

    platform::VolumeSources sources() const
    {
        return platform::VolumeSources{mounts_path().toStdString(), sysfs_path().toStdString()};
    }
    QString mounts_path() const { return dir_.filePath("mounts"); }
    QString sysfs_path() const { return dir_.filePath("sys"); }

    // A whole disk named `name` on its own bus, flagged removable or not.
    void add_disk(const QString& name, bool removable)
    {
        const QString rel = "devices/bus-" + name + "/block/" + name;
        write_file(sysfs_path() + "/" + rel + "/removable", removable ? "1\n" : "0\n");
        link(name, rel);
        disks_.emplace_back(name, rel);
    }

    // A partition of a disk added before; it carries no removable flag of its own.
    void add_partition(const QString& disk, const QString& name)
    {
        auto it = std::find_if(disks_.begin(), disks_.end(), [&](const auto& d) { return d.first == disk; });
        if (it == disks_.end())
            return;
        const QString rel = it->second + "/" + name;
        write_file(sysfs_path() + "/" + rel + "/partition", "1\n");
        link(name, rel);
    }

    // Adds a line to the mount table; blanks in the mount point are escaped as the kernel does.
    void mount(const std::string& device, const std::string& mount_point, const std::string& type = "vfat")
    {
        lines_.push_back(device + " " + escaped(mount_point) + " " + type + " rw,nosuid,nodev 0 0");
        write_mounts();
    }

    void unmount(const std::string& mount_point)
    {
        const std::string field = " " + escaped(mount_point) + " ";
        lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                    [&](const std::string& l) { return l.find(field) != std::string::npos; }),
                     lines_.end());
        write_mounts();
    }

    void remove_mount_table() { QFile::remove(mounts_path()); }
    void restore_mount_table() { write_mounts(); }

private:
    static std::string escaped(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            if (c == ' ')
                out += "\\040";
            else if (c == '\\')
                out += "\\134";
            else
                out.push_back(c);
        }
        return out;
    }

    void link(const QString& name, const QString& rel)
    {
        QDir().mkpath(sysfs_path() + "/class/block");
        QFile::link("../../" + rel, sysfs_path() + "/class/block/" + name);
    }

    void write_mounts()
    {
        std::string text = "proc /proc proc rw 0 0\nsysfs /sys sysfs rw 0 0\n";
        for (const std::string& l : lines_)
            text += l + "\n";
        // Replaced whole, so a worker reading meanwhile never sees half a table.
        QSaveFile file(mounts_path());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::fromStdString(text));
            file.commit();
        }
    }

    QTemporaryDir dir_;
    std::vector<std::pair<QString, QString>> disks_;
    std::vector<std::string> lines_;
};

} // namespace tarnwick::test
