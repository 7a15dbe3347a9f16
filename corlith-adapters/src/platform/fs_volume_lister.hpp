// The volumes an import can start from: the removable and user mounts of this machine, read from
// the kernel's mount table, named by their file-system label where the system knows one.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/volume_lister_port.hpp"

namespace corlith::platform {

// One mount as the mount table lists it, its escapes undone.
struct MountEntry {
    std::string mount_point;
    std::string source;
    std::string fs_type;
    bool read_only = false;  // "ro" among the mount's options or its file system's
    bool operator==(const MountEntry&) const = default;
};

// The mounts of a /proc/<pid>/mountinfo text, in its order; lines it cannot read are passed over.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Labels from a folder of links named by label that point at devices (/dev/disk/by-label), keyed
// by the canonical path of each device.
std::map<std::string, std::string> read_disk_labels(const std::filesystem::path& folder);

// The mounts below /media, /run/media and /mnt, in mount order; a mount point mounted over shows the
// mount on top. The label is the device's, else the mount point's folder name.
std::vector<ports::ImportVolume> import_volumes(const std::vector<MountEntry>& mounts,
                                                const std::map<std::string, std::string>& labels);

class FsVolumeLister final : public ports::VolumeListerPort {
public:
    [[nodiscard]] std::expected<std::vector<ports::ImportVolume>, ports::VolumeError> list_volumes() const override;
};

}  // namespace corlith::platform
