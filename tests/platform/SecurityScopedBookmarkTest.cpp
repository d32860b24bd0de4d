#include "platform/SecurityScopedBookmark.hpp"
#include "platform/Paths.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/PathCodec.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

namespace {

TEST(SecurityScopedBookmark, ResolvesToTheFolderItWasMadeOf) {
    QTemporaryDir dir;
    const auto data = SecurityScopedBookmark::create(dir.path() + QStringLiteral("/./"));
    ASSERT_TRUE(data);
    const auto resolved = SecurityScopedBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, QDir::cleanPath(dir.path()));
    EXPECT_FALSE(resolved->isStale);
}

// A folder whose name holds bytes that aren't text is the same folder when its bookmark is read back.
TEST(SecurityScopedBookmark, AFolderWhoseNameIsntTextResolvesToItsOwnBytes) {
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + "/roll \xe9\xff";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const auto cleanup = qScopeGuard([&] { ::rmdir(folder.constData()); });
    const auto data = SecurityScopedBookmark::create(decodePath(folder));
    ASSERT_TRUE(data);
    const auto resolved = SecurityScopedBookmark::resolve(*data);
    ASSERT_TRUE(resolved) << data->constData();
    EXPECT_EQ(encodePath(resolved->path), folder);
    EXPECT_FALSE(resolved->isStale);
}

TEST(SecurityScopedBookmark, FolderReplacedAtTheSamePathIsStaleAndAGoneFolderDoesNotResolve) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto data = SecurityScopedBookmark::create(folder);
    ASSERT_TRUE(data);

    // Keep the old folder alive under another name so the new one cannot reuse its inode.
    ASSERT_TRUE(QDir().rename(folder, root.filePath(QStringLiteral("moved"))));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto replaced = SecurityScopedBookmark::resolve(*data);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->isStale);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(SecurityScopedBookmark::resolve(*data));
}

// A bookmark names the drive that held its item when it was made (the folder it was mounted on). A stored drive
// is taken only as a folder at or above the item; a bookmark from before drives were noted names the item's own
// folder when that was a mount point, and nothing otherwise.
TEST(SecurityScopedBookmark, NamesTheDriveThatHeldItsItem) {
    QTemporaryDir dir;
    const QString path = QDir::cleanPath(dir.path()), above = QFileInfo(path).path();
    EXPECT_EQ(SecurityScopedBookmark::resolve(*SecurityScopedBookmark::create(path))->drive, driveOf(path));
    const auto stored = [&](const QByteArray& more) {
        return R"({"format":"morv-bookmark-1","path":")" + path.toUtf8() + R"(","device":"1","inode":"1")" + more + "}";
    };
    const struct {
        const char* name;
        QByteArray data;
        std::optional<QString> drive;
    } cases[] = {
        {"its own folder", stored(R"(,"drive":")" + path.toUtf8() + R"(")"), path},
        {"a folder above it", stored(R"(,"drive":")" + above.toUtf8() + R"(")"), above},
        {"the root's file system", stored(R"(,"drive":"")"), QString()},
        {"a mount point, noted before drives were", stored(R"(,"mountRoot":"1")"), path},
        {"nothing noted", stored(""), std::nullopt},
        {"a folder beside it", stored(R"(,"drive":")" + path.toUtf8() + R"(-other")"), std::nullopt},
        {"a folder elsewhere", stored(R"(,"drive":"/etc")"), std::nullopt},
        {"a relative one", stored(R"(,"drive":"tmp")"), std::nullopt},
        {"one that isn't clean", stored(R"(,"drive":")" + above.toUtf8() + R"(/x/..")"), std::nullopt},
        {"no text", stored(R"(,"drive":7)"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = SecurityScopedBookmark::resolve(c.data);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->drive, c.drive);
        EXPECT_EQ(SecurityScopedBookmark::stored(c.data)->drive, c.drive) << "read without the drive";
    }
}

TEST(SecurityScopedBookmark, RefusesWhatIsNoBookmark) {
    EXPECT_FALSE(SecurityScopedBookmark::create(QStringLiteral("/no/such/folder")));
    for (const QByteArray& junk : {QByteArray(), QByteArray("/tmp"), QByteArray("{\"path\":\"/tmp\"}"),
                                   QByteArray("{\"format\":\"morv-bookmark-1\",\"path\":\"relative\"}"),
                                   QByteArray("{\"format\":\"morv-bookmark-1\",\"pathBytes\":\"L3RtcA==\",\"path\":\"/tmp\"}"),
                                   QByteArray("{\"format\":\"morv-bookmark-1\",\"pathBytes\":\"not base64!\"}"),
                                   QByteArray("{\"format\":\"morv-bookmark-1\",\"pathBytes\":\"L3QAbXA=\"}"),
                                   QByteArray("{\"format\":\"morv-bookmark-1\",\"pathBytes\":7}")}) {
        EXPECT_FALSE(SecurityScopedBookmark::resolve(junk)) << junk.constData();
        EXPECT_FALSE(SecurityScopedBookmark::stored(junk)) << junk.constData();
    }
}

// A path that starts with ':' is a relative one, not a resource: a bookmark is made of it from the working
// folder, and a stored one that is not absolute is refused rather than read from whatever folder that is.
TEST(SecurityScopedBookmark, AColonNameIsARelativePathNotAResource) {
    test::InWorkingFolder working;
    ASSERT_TRUE(working.entered());
    ASSERT_TRUE(QDir().mkdir(working.path() + QStringLiteral("/:roll 12")));
    const auto data = SecurityScopedBookmark::create(QStringLiteral(":roll 12"));
    ASSERT_TRUE(data);
    const auto resolved = SecurityScopedBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, QDir::currentPath() + QStringLiteral("/:roll 12"));
    EXPECT_FALSE(SecurityScopedBookmark::resolve(R"({"format":"morv-bookmark-1","path":":roll 12"})"));
}

TEST(SecurityScopedBookmark, AccessIsGrantedOnlyForExistingItemsAndCountedInPairs) {
    QTemporaryDir dir;
    EXPECT_FALSE(SecurityScopedBookmark::startAccessing(dir.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(SecurityScopedBookmark::startAccessing(dir.path()));
    EXPECT_TRUE(SecurityScopedBookmark::startAccessing(dir.path() + QStringLiteral("/")));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(dir.path()), 2);
    SecurityScopedBookmark::stopAccessing(dir.path());
    SecurityScopedBookmark::stopAccessing(dir.path());
    SecurityScopedBookmark::stopAccessing(dir.path());  // one stop too many is harmless
    EXPECT_EQ(SecurityScopedBookmark::accessCount(dir.path()), 0);
}

// A bookmark that noted its card's identity names the folder on that card only: at the card's place while it is
// there, at the place it is mounted at now when it is elsewhere, and nowhere while another card (of the same name,
// with the same folder on it or not) is at its place and it is nowhere else. A folder on it not made yet, which has
// no bookmark, is followed alike by the card's identity.
TEST(SecurityScopedBookmarkOnACard, NamesTheFolderOnItsOwnCardWhereverThatIs) {
    QTemporaryDir root;
    const auto volumeId = [] { return QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0'); };
    test::FatCard card(root.path(), "card", volumeId()), other(root.path(), "other", volumeId());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint(), out = place + "/Converted", elsewhere = root.path() + "/media/CARD";
    ASSERT_TRUE(QDir().mkpath(out));
    const QByteArray bookmark = *SecurityScopedBookmark::create(out, SecurityScopedBookmark::DriveNote::identity);
    const QString identity = fileSystemIdentity(place);
    ASSERT_TRUE(canBeFoundElsewhere(identity)) << identity.toStdString();
    const auto expect = [&](const char* state, bool atItsPlace, const std::optional<QString>& resolved) {
        SCOPED_TRACE(state);
        EXPECT_EQ(isMountedAt(identity, place), atItsPlace);
        const auto r = SecurityScopedBookmark::resolve(bookmark);
        EXPECT_EQ(r ? std::optional(r->path) : std::nullopt, resolved);
        const auto unmade = SecurityScopedBookmark::follow(out + "/Later", place, identity);
        EXPECT_EQ(unmade ? std::optional(unmade->path) : std::nullopt, resolved ? std::optional(*resolved + "/Later") : std::nullopt);
        if (unmade && r) {
            EXPECT_EQ(unmade->drive, r->drive);
        }
    };
    expect("at its place", true, out);
    // Its place reached through a link is the same place.
    ASSERT_TRUE(QFile::link(place, root.path() + "/link"));
    EXPECT_TRUE(isMountedAt(identity, root.path() + "/link"));
    card.takeOut();
    expect("out", false, std::nullopt);
    if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
    ASSERT_EQ(other.mountPoint(), place);
    expect("another card at its place", false, std::nullopt);
    ASSERT_TRUE(QDir().mkpath(out));
    expect("another card at its place with the folder", false, std::nullopt);
    ASSERT_TRUE(card.putInAt(elsewhere));
    expect("elsewhere, another card at its place", false, elsewhere + "/Converted");
    const DriveWhereabouts where = whereIsDrive(identity, place);
    EXPECT_EQ(where.seen, DriveSeen::elsewhere);
    EXPECT_EQ(where.mountPoints, QStringList{elsewhere});
    other.takeOut();
    card.takeOut();
    ASSERT_TRUE(card.putInAt(place));
    expect("back at its place", true, out);
    // A drive with no identity of its own is its place's, whatever is mounted there.
    EXPECT_TRUE(isMountedAt(QString(), place));
    EXPECT_FALSE(isMountedAt(QString(), elsewhere));
}

} // namespace
