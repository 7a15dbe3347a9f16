/*
 * Turns the kernel's mount table into the list of volumes offered for import. The table is read
 * whole into one string, parsed into mount entries, and joined with a map from device path to
 * label; entries outside the user mount folders drop out at the join. Parsing works on text alone,
 * while the join also asks the file system for a device's real path when its name as mounted has
 * no label. Nothing is kept between calls, so each listing shows the mounts of that moment.
 */
#include "platform/fs_volume_lister.hpp"
#include "platform/real_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "domain/text/utf8.hpp"

namespace corlith::platform {

namespace {

namespace fs = std::filesystem;

// The closing slash keeps a sibling such as "/mnt2/x" from passing as a mount below /mnt.
constexpr std::array<std::string_view, 3> user_mount_prefixes = {"/media/", "/run/media/", "/mnt/"};

// The kernel writes a blank, tab, newline and backslash in a mount field as \040, \011, \012, \134.
std::string unescape_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three digits after the backslash, so one cut short by the end of the
        // field is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
                // Each octal digit gives three bits: \040 is 0, 4, 0, so 4 << 3 = 32, a blank;
                // \134 is 64 + 24 + 4 = 92, the backslash.
                out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                                (field[i + 3] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// udev names a label link with every unsafe byte as \xHH.
std::string unescape_hex(std::string_view name) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only a full \xHH is undone; with a digit missing or not hexadecimal, the backslash goes
        // through as an ordinary character.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = hex(name[i + 2]);
            const int lo = hex(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                // \x20 gives 2 << 4 | 0 = 32, a blank.
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

// Empty pieces are kept, so field positions stay true, and an empty text gives one empty piece.
// The views point into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(sep, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Compares whole options, so "errors=remount-ro" does not count as "ro".
bool has_option(std::string_view options, std::string_view option) {
    for (std::string_view o : split(options, ','))
        if (o == option) return true;
    return false;
}

bool is_user_mount(std::string_view mount_point) {
    for (std::string_view prefix : user_mount_prefixes)
        if (mount_point.size() > prefix.size() && mount_point.starts_with(prefix)) return true;
    return false;
}

// Must be called before anything else that can set errno.
std::error_code errno_code() { return {errno, std::system_category()}; }

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    for (std::string_view line : split(text, '\n')) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const std::vector<std::string_view> f = split(line, ' ');
        // Six fixed fields, the dash, type, source and super options make ten. The empty piece
        // after the last newline also ends here.
        if (f.size() < 10) continue;
        // The number of optional fields varies, so the dash is searched for from the first place
        // it can stand: index 6 with none, 7 with one such as "shared:1".
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 >= f.size()) continue;
        MountEntry m;
        m.mount_point = unescape_octal(f[4]);
        m.fs_type = unescape_octal(f[dash + 1]);
        m.source = unescape_octal(f[dash + 2]);
        const std::string_view super_options = dash + 3 < f.size() ? f[dash + 3] : std::string_view{};
        m.read_only = has_option(f[5], "ro") || has_option(super_options, "ro");
        out.push_back(std::move(m));
    }
    return out;
}

std::map<std::string, std::string> read_disk_labels(const fs::path& folder) {
    std::map<std::string, std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;  // no labelled devices
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // The link is resolved to its device, for instance /dev/sdb1, because mounts name the
        // device and not the link.
        const std::string device = canonical_text((folder / std::string(name)).native());
        if (device.empty()) continue;
        // Unescaping comes first, as an escape can yield a byte that is not valid UTF-8. If two
        // links lead to one device, the one read last gives the label.
        out[device] = text::repair_utf8(unescape_hex(name));
    }
    ::closedir(dir);
    return out;
}

std::vector<ports::ImportVolume> import_volumes(const std::vector<MountEntry>& mounts,
                                                const std::map<std::string, std::string>& labels) {
    std::vector<ports::ImportVolume> out;
    for (const MountEntry& m : mounts) {
        if (!is_user_mount(m.mount_point)) continue;
        // An automount point that is not mounted yet: listing it would only start the mount.
        if (m.fs_type == "autofs") continue;
        // The source is tried as written first; only when that misses is it resolved, which finds
        // a device mounted through a link.
        auto label = labels.find(m.source);
        if (label == labels.end()) {
            const std::string device = canonical_text(m.source);
            if (!device.empty()) label = labels.find(device);
        }
        ports::ImportVolume v;
        v.root = m.mount_point;
        v.label = label != labels.end() ? label->second
                                        : text::repair_utf8(fs::path(m.mount_point).filename().native());
        v.read_only = m.read_only;
        // A later mount on the same root replaces the earlier one but keeps its place in the list,
        // so a root appears once.
        auto same = std::find_if(out.begin(), out.end(), [&](const ports::ImportVolume& o) { return o.root == v.root; });
        if (same != out.end()) {
            *same = std::move(v);
        } else {
            out.push_back(std::move(v));
        }
    }
    return out;
}

std::expected<std::vector<ports::ImportVolume>, ports::VolumeError> FsVolumeLister::list_volumes() const {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ports::VolumeError::io_error(errors::IoError::from(errno_code())));
    std::string text;
    std::array<char, 16384> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before the close, which may overwrite errno.
            const std::error_code ec = errno_code();
            ::close(fd);
            return std::unexpected(ports::VolumeError::io_error(errors::IoError::from(ec)));
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return import_volumes(parse_mountinfo(text), read_disk_labels("/dev/disk/by-label"));
}

}  // namespace corlith::platform
