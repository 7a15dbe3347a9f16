// The volume lister on sample mount tables: escapes, read-only options, which mounts count as
// import sources, labels from a folder of label links, and the machine's own table.
#include "platform/fs_volume_lister.hpp"

#include <gtest/gtest.h>

#include "platform_test_support.hpp"

namespace corlith::platform {
namespace {

namespace fs = std::filesystem;
using ports::ImportVolume;
using testing::TempDir;
using testing::write_file;

// A desktop with a card, a stick with a blank and a tab in its name, a read-only camera, a bind
// mount, an automount point and the usual system mounts.
constexpr std::string_view sample =
    "21 27 0:20 / /proc rw,relatime shared:12 - proc proc rw\n"
    "27 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "30 27 0:25 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=1620220k,mode=755\n"
    "88 27 8:33 / /media/anna/EOS_DIGITAL rw,nosuid,nodev,relatime shared:301 - vfat /dev/sdc1 rw,fmask=0022,dmask=0022\n"
    "89 30 8:17 / /run/media/anna/My\\040Stick\\011Two rw,nosuid,nodev shared:302 master:7 - exfat /dev/sdb1 rw\n"
    "90 27 8:49 / /mnt/camera ro,relatime shared:303 - vfat /dev/sdd1 ro,fmask=0022\n"
    "91 27 8:65 / /mnt/archive rw,relatime shared:304 - ext4 /dev/sde1 ro,errors=continue\n"
    "92 27 0:52 / /mnt/nas rw,relatime shared:305 - autofs systemd-1 rw,fd=47,pgrp=1,timeout=0\n"
    "93 27 259:2 /home/anna/photos /mnt/photos rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "94 27 8:81 / /mnt rw,relatime shared:306 - ext4 /dev/sdf1 rw\n"
    "95 27 8:97 / /home/anna/usb rw,relatime shared:307 - vfat /dev/sdg1 rw\n"
    "this line is not a mount\n"
    "96 88 8:34 / /media/anna/EOS_DIGITAL rw,relatime shared:308 - vfat /dev/sdc2 ro\n";

TEST(MountInfo, FieldsEscapesAndReadOnly) {
    const std::vector<MountEntry> mounts = parse_mountinfo(sample);
    ASSERT_EQ(mounts.size(), 12u);
    struct Expect {
        std::size_t index;
        MountEntry entry;
    };
    const Expect expected[] = {
        {0, {"/proc", "proc", "proc", false}},
        {3, {"/media/anna/EOS_DIGITAL", "/dev/sdc1", "vfat", false}},
        {4, {"/run/media/anna/My Stick\tTwo", "/dev/sdb1", "exfat", false}},  // optional fields skipped
        {5, {"/mnt/camera", "/dev/sdd1", "vfat", true}},                     // ro on the mount
        {6, {"/mnt/archive", "/dev/sde1", "ext4", true}},                    // ro on the file system only
        {7, {"/mnt/nas", "systemd-1", "autofs", false}},
        {11, {"/media/anna/EOS_DIGITAL", "/dev/sdc2", "vfat", true}},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(mounts[e.index], e.entry);
    }
    // "errors=remount-ro" is not "ro".
    EXPECT_FALSE(mounts[1].read_only);
    EXPECT_EQ(parse_mountinfo("36 35 98:0 /mnt1 /mnt/a\\134b\\0 rw - ext3 /dev/root rw")[0].mount_point,
              "/mnt/a\\b\\0");  // a backslash escape, and a backslash that escapes nothing
    EXPECT_TRUE(parse_mountinfo("").empty());
}

TEST(MountInfo, ImportVolumesAreTheUserMountsLabelledByDeviceOrFolder) {
    const std::map<std::string, std::string> labels = {{"/dev/sdb1", "STICK"}, {"/dev/sdd1", "EOS 5D"}};
    const std::vector<ImportVolume> volumes = import_volumes(parse_mountinfo(sample), labels);
    const std::vector<ImportVolume> expected = {
        // The card was mounted over: the mount on top is the one shown, in the card's place.
        {"/media/anna/EOS_DIGITAL", "EOS_DIGITAL", true},
        {"/run/media/anna/My Stick\tTwo", "STICK", false},
        {"/mnt/camera", "EOS 5D", true},
        {"/mnt/archive", "archive", true},
        {"/mnt/photos", "photos", false},
    };
    EXPECT_EQ(volumes, expected);
}

TEST(MountInfo, LabelsComeFromTheLinksOfTheLabelFolder) {
    TempDir dir;
    write_file(dir / "dev" / "sdb1", "");
    write_file(dir / "dev" / "sdc1", "");
    fs::create_directories(dir / "by-label");
    fs::create_symlink("../dev/sdb1", dir / "by-label" / "MY\\x20CARD");
    fs::create_symlink("../dev/sdc1", dir / "by-label" / "\\xce\\xb1\\xce\\xb2 \\xff");  // "αβ " and a stray byte
    fs::create_symlink("../dev/gone", dir / "by-label" / "GONE");
    const auto labels = read_disk_labels(dir / "by-label");
    const std::string dev = fs::canonical(dir / "dev").native();
    const std::map<std::string, std::string> expected = {{dev + "/sdb1", "MY CARD"},
                                                         {dev + "/sdc1", "\xce\xb1\xce\xb2 \xEF\xBF\xBD"}};
    EXPECT_EQ(labels, expected);
    EXPECT_TRUE(read_disk_labels(dir / "no such folder").empty());

    // A mount names its device by any path; the label is found through the device's real path.
    const std::string line = "88 27 8:33 / /media/anna/card rw - vfat " + (dir / "dev" / "." / "sdb1").native() + " rw";
    const auto volumes = import_volumes(parse_mountinfo(line), labels);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].label, "MY CARD");
}

TEST(MountInfo, TheMachinesOwnTableLists) {
    FsVolumeLister lister;
    auto volumes = lister.list_volumes();
    ASSERT_TRUE(volumes) << volumes.error().display();
    for (const ImportVolume& v : *volumes) {
        const std::string& root = v.root.native();
        EXPECT_TRUE(root.starts_with("/media/") || root.starts_with("/run/media/") || root.starts_with("/mnt/"))
            << root;
        EXPECT_FALSE(v.label.empty());
    }
}

}  // namespace
}  // namespace corlith::platform
