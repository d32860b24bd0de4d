#include "platform/FileSystemIdentity.hpp"
#include "support/FatCard.hpp"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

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
    // Several paths: their one drive, or where they lie on several those drives, one per line.
    EXPECT_EQ(driveHoldingAll(table, {"/media/my card/DCIM/1.jpg", "/media/my card/2.jpg"}), "/media/my card");
    EXPECT_EQ(driveHoldingAll(table, {"/media/my card/1.jpg", "/home/u/2.jpg", "/media/my card/3.jpg"}), "/\n/media/my card");
    EXPECT_EQ(driveHoldingAll(table, {}), "");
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

namespace {

// A path is followed through its links for as long as it lies on the drive that holds it as written; once it leads
// onto another drive, nothing there is looked at (a card that hangs would hold the question): that drive's thread
// follows the rest.
TEST(FileSystemIdentity, APathLeadsThroughItsLinksAsFarAsItsOwnDrive) {
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("local/photos") && QDir(root).mkpath("card/DCIM"));
    const auto link = [&](const QString& target, const QString& at) {
        ASSERT_TRUE(QFile::link(target, root + "/" + at)) << at.toStdString();
    };
    link(root + "/card", "local/toCard");
    link("../card/DCIM", "local/relativeToCard");
    link("photos", "local/near");
    link("toCard", "local/chained");
    link(root + "/local/photos", "card/DCIM/back");  // on the card: read only from the card's own thread
    link("loop", "local/loop");
    QByteArray table = "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    table += "40 25 8:17 / " + QFile::encodeName(root).replace(" ", "\\040") + "/card rw - vfat /dev/sdb1 rw\n";
    const std::pair<QString, QString> cases[] = {
        {"local/photos/1.jpg", "local/photos/1.jpg"},
        {"local/near/1.jpg", "local/photos/1.jpg"},
        {"local/toCard/DCIM/1.jpg", "card/DCIM/1.jpg"},
        {"local/relativeToCard/1.jpg", "card/DCIM/1.jpg"},
        {"local/chained/DCIM/1.jpg", "card/DCIM/1.jpg"},
        {"local/toCard/DCIM/back/1.jpg", "card/DCIM/back/1.jpg"},  // left for the card's thread
        {"card/DCIM/back/1.jpg", "local/photos/1.jpg"},              // which follows it back
        {"local/near/../near/1.jpg", "local/photos/1.jpg"},
        {"local/missing/1.jpg", "local/missing/1.jpg"},
        {"local/loop/1.jpg", "local/loop/1.jpg"},
    };
    for (const auto& [given, led] : cases) {
        SCOPED_TRACE(given.toStdString());
        EXPECT_EQ(whereItLeads(table, root + "/" + given), root + "/" + led);
    }
    EXPECT_EQ(driveHolding(table, whereItLeads(table, root + "/local/toCard/DCIM/1.jpg")), root + "/card");
}

// What a mount's source tells is read once for the mount, and not taken for the next one, though that has the
// first's mount point, source and (as the kernel gives them again) its id and device number: here another card's
// image written over the first's. The card in is told by its own UUID. A copy of a card (its UUID, on an image of its
// own) is not the card where the card's identity notes its medium; where it doesn't, the two in at once are told.
TEST(FileSystemIdentityOnACard, ACardMountedInAnothersPlaceOrACopyOfItIsNotIt) {
    QTemporaryDir root;
    // Volume ids of this run's own: a card of a fixed one mounted elsewhere on the machine (another run of this case)
    // would be found too.
    const auto volumeId = [] { return QString::number(QRandomGenerator::global()->bounded(0x10000000u, 0xFFFFFFFFu), 16).toUpper(); };
    const QString id = volumeId();
    QString other = volumeId();
    while (other == id) other = volumeId();
    const QString uuid = "uuid:" + id.left(4) + "-" + id.mid(4);
    std::optional<test::FatCard> card(std::in_place, root.path(), "card", id);
    if (const auto why = card->make()) GTEST_SKIP() << why->toStdString();
    const QString place = card->mountPoint(), elsewhere = root.path() + "/media/CARD";
    const QString identity = driveIdentity(place);
    ASSERT_TRUE(identity.startsWith(uuid + "@image:")) << identity.toStdString();
    EXPECT_EQ(fileSystemIdentity(place), uuid);
    EXPECT_TRUE(isMountedAt(identity, place));
    card->takeOut();
    EXPECT_EQ(whereIsDrive(identity, place).seen, DriveSeen::nowhere);
    card.emplace(root.path(), "card", other);
    if (const auto why = card->make()) GTEST_SKIP() << why->toStdString();
    ASSERT_EQ(card->mountPoint(), place);
    EXPECT_FALSE(isMountedAt(identity, place));
    EXPECT_FALSE(isMountedAt(uuid, place));
    EXPECT_EQ(fileSystemIdentity(place), "uuid:" + other.left(4) + "-" + other.mid(4));
    card->takeOut();

    card.emplace(root.path(), "card", id);
    if (const auto why = card->make()) GTEST_SKIP() << why->toStdString();
    EXPECT_EQ(driveIdentity(place), identity) << "its image, made again with its volume id, is the card";
    card->takeOut();
    test::FatCard copy(root.path(), "copy");
    if (const auto why = copy.makeCopyOf(*card)) GTEST_SKIP() << why->toStdString();
    ASSERT_EQ(copy.mountPoint(), place);
    EXPECT_EQ(fileSystemIdentity(place), uuid);
    EXPECT_EQ(whereIsDrive(identity, place).seen, DriveSeen::nowhere);
    EXPECT_EQ(whereIsDrive(uuid, place).seen, DriveSeen::atItsPlace);
    ASSERT_TRUE(card->putInAt(elsewhere));
    const DriveWhereabouts itself = whereIsDrive(identity, place), either = whereIsDrive(uuid, place);
    EXPECT_EQ(itself.seen, DriveSeen::elsewhere);
    EXPECT_EQ(itself.mountPoints, QStringList{elsewhere});
    EXPECT_EQ(either.seen, DriveSeen::several);
    EXPECT_EQ(either.mountPoints, (QStringList{place, elsewhere}));
}

} // namespace
