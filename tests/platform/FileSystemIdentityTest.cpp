#include "platform/FileSystemIdentity.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

using namespace morv;

namespace {

// The mount that holds a path, from a table as the kernel writes it: by device and whole path components, the
// mount on top where two share a place, names with escaped spaces, lines that are not a mount passed over.
TEST(FileSystemIdentity, TheMountHoldingAPathIsFoundByItsDeviceAndPlace) {
    const QByteArray table = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                             "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "40 25 8:17 / /media/my\\040card rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw,fmask=0022\n"
                             "41 25 8:1 /home/u/bind /mnt/bind rw - ext4 /dev/sda1 rw\n"
                             "46 25 0:40 / /tmp/cards/card rw - fuse /tmp/cards/a\\040card.img rw\n"
                             "47 25 0:40 / /tmp/cards/card rw - fuse /tmp/cards/b.img rw\n"
                             "not a mount at all\n"
                             "48 25 8:x / /x rw - ext4 /dev/x rw\n"
                             "49 25 8:2 / /y rw shared:2\n";
    struct Case {
        const char* name;
        dev_t device;
        QString path;
        std::optional<MountEntry> mount;
    };
    const Case cases[] = {
        {"the root's", makedev(8, 1), "/home/u/photos", MountEntry{"/", "ext4", "/dev/sda1"}},
        {"a bound folder's", makedev(8, 1), "/mnt/bind/x", MountEntry{"/mnt/bind", "ext4", "/dev/sda1"}},
        {"a card's, escaped", makedev(8, 17), "/media/my card/DCIM", MountEntry{"/media/my card", "vfat", "/dev/sdb1"}},
        {"a card's mount point itself", makedev(8, 17), "/media/my card", MountEntry{"/media/my card", "vfat", "/dev/sdb1"}},
        {"beside a card's, not in it", makedev(8, 17), "/media/my cardX", std::nullopt},
        {"the one on top", makedev(0, 40), "/tmp/cards/card/a.jpg", MountEntry{"/tmp/cards/card", "fuse", "/tmp/cards/b.img"}},
        {"no mount of that device", makedev(9, 9), "/x", std::nullopt},
        {"no mount of a device named wrongly or without its type", makedev(8, 2), "/y", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MountEntry> found = mountHolding(table, c.device, c.path);
        ASSERT_EQ(found.has_value(), c.mount.has_value());
        if (!found) continue;
        EXPECT_EQ(found->mountPoint, c.mount->mountPoint);
        EXPECT_EQ(found->type, c.mount->type);
        EXPECT_EQ(found->source, c.mount->source);
    }
    // The drive of a path whatever its device (its drive isn't asked): the innermost mount point that holds it.
    const std::pair<QString, QString> drives[] = {
        {"/home/u/photos", "/"},           {"/media/my card/DCIM", "/media/my card"}, {"/media/my card", "/media/my card"},
        {"/media/my cardX", "/"},          {"/tmp/cards/card/a.jpg", "/tmp/cards/card"}, {"/mnt/bind", "/mnt/bind"},
        {"/proc/self", "/proc"},           {"/y/z", "/"},
    };
    for (const auto& [path, drive] : drives) EXPECT_EQ(driveHolding(table, path), drive) << path.toStdString();
    EXPECT_EQ(driveHolding(QByteArray(), "/a"), "/");
    // Several paths: their one drive, or none where they lie on several.
    EXPECT_EQ(driveHoldingAll(table, {"/media/my card/DCIM/1.jpg", "/media/my card/2.jpg"}), "/media/my card");
    EXPECT_EQ(driveHoldingAll(table, {"/media/my card/1.jpg", "/home/u/2.jpg"}), "");
    EXPECT_EQ(driveHoldingAll(table, {"/home/u/1.jpg", "/media/my cardX/2.jpg"}), "/");
}

TEST(FileSystemIdentity, FoldersOfOneFileSystemShareItAndNothingHasNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/b"));
    const QString identity = fileSystemIdentity(dir.path());
    EXPECT_FALSE(identity.isEmpty());
    EXPECT_EQ(fileSystemIdentity(dir.filePath("a/b")), identity);
    EXPECT_EQ(fileSystemIdentity(dir.filePath("missing")), QString());
}

} // namespace
