/*
 * Tests how a JPEG gives way to a RAW file of the same picture: both must lie in one folder and
 * share a base name, whatever the letter case. One function under test searches the folders on
 * disk, while the other compares the added paths only with each other and with those already in
 * the roll. The tests build temporary folders of empty files, so names and places decide and
 * contents play no part.
 */
#include "negative/RawCompanions.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;

namespace {

// Creates an empty file. A failed assertion leaves this helper only, so the calling test runs on
// with the failure recorded.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(RawCompanions, RawIsJudgedByExtensionAlone) {
    // The ARW path does not exist, so the answer can't depend on the disk. Only the last suffix
    // counts, which is why a.cr3.txt fails, and a bare dng is a name without an extension.
    for (const char* name : {"a.CR3", "a.nef", "a.dng", "/no/such/a.ARW", "a.raf"}) EXPECT_TRUE(NegativeFramePipeline::isRaw(name)) << name;
    for (const char* name : {"a.jpg", "a.tif", "a", "a.cr3.txt", "dng"}) EXPECT_FALSE(NegativeFramePipeline::isRaw(name)) << name;
}

TEST(RawCompanions, PreviewBesideItsRawTwinIsDropped) {
    QTemporaryDir dir, other;
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    for (const char* name : {"IMG_0001.JPG", "img_0001.CR3", "IMG_0002.jpeg", "IMG_0002.Dng", "IMG_0003.heic",
                             "IMG_0004.tif", "IMG_0004.nef", "sub/IMG_0005.jpg"}) {
        touch(dir.filePath(QString::fromLatin1(name)));
    }
    touch(other.filePath(QStringLiteral("IMG_0005.cr2")));  // a twin in another folder does not count
    // The RAW itself may be in the input and stays, and what is kept keeps its input order.
    // IMG_0002.jpeg goes although its Dng is on disk only.
    const QStringList in{dir.filePath("IMG_0001.JPG"), dir.filePath("IMG_0004.tif"), dir.filePath("IMG_0002.jpeg"),
                         dir.filePath("IMG_0003.heic"), dir.filePath("sub/IMG_0005.jpg"), dir.filePath("img_0001.CR3")};
    const QStringList want{dir.filePath("IMG_0004.tif"), dir.filePath("IMG_0003.heic"), dir.filePath("sub/IMG_0005.jpg"),
                           dir.filePath("img_0001.CR3")};
    EXPECT_EQ(NegativeFramePipeline::dropRawCompanionsOnDisk(in), want);
    // A folder that cannot be listed drops nothing.
    const QStringList lonely{QStringLiteral("/no/such/folder/IMG_0001.jpg")};
    EXPECT_EQ(NegativeFramePipeline::dropRawCompanionsOnDisk(lonely), lonely);
}

TEST(RawCompanions, AddedFilesAgainstTheRoll) {
    QTemporaryDir dir, other;
    for (const char* name : {"IMG_0001.JPG", "img_0001.CR3", "IMG_0002.jpg", "IMG_0002.dng", "IMG_0003.jpg",
                             "IMG_0004.TIF", "IMG_0004.nef", "IMG_0006.heif", "RAW_0006.cr2"})
        touch(dir.filePath(QString::fromLatin1(name)));
    touch(other.filePath(QStringLiteral("IMG_0003.cr2")));
    // A link named differently whose target lies next to a RAW of the target's base name.
    ASSERT_TRUE(QFile::link(dir.filePath("IMG_0001.JPG"), other.filePath("linked.jpg")));
    const auto d = [&](const char* n) { return dir.filePath(QString::fromLatin1(n)); };
    // Existing paths serve to find twins and are not returned, so the last case yields an empty
    // list.
    const struct {
        const char* what;
        QStringList added, existing, kept;
    } cases[] = {
        {"twin among the added", {d("IMG_0001.JPG"), d("img_0001.CR3")}, {}, {d("img_0001.CR3")}},
        {"twin already in the roll", {d("IMG_0002.jpg")}, {d("IMG_0002.dng")}, {}},
        {"twin in another folder", {d("IMG_0003.jpg")}, {other.filePath("IMG_0003.cr2")}, {d("IMG_0003.jpg")}},
        {"TIFF is no companion", {d("IMG_0004.TIF"), d("IMG_0004.nef")}, {}, {d("IMG_0004.TIF"), d("IMG_0004.nef")}},
        {"other base name", {d("IMG_0006.heif")}, {d("RAW_0006.cr2")}, {d("IMG_0006.heif")}},
        {"link resolved", {other.filePath("linked.jpg")}, {d("img_0001.CR3")}, {}},
        {"nothing added", {}, {d("img_0001.CR3"), d("IMG_0001.JPG")}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(NegativeFramePipeline::dropRawCompanions(c.added, c.existing), c.kept) << c.what;
    // On disk, the link's own folder is searched, where no twin lies.
    EXPECT_EQ(NegativeFramePipeline::dropRawCompanionsOnDisk({other.filePath("linked.jpg")}), QStringList{other.filePath("linked.jpg")});
}

} // namespace
