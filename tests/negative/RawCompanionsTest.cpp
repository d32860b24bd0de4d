#include "negative/RawCompanions.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;

namespace {

void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(RawCompanions, RawIsJudgedByExtensionAlone) {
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
    const QStringList in{dir.filePath("IMG_0001.JPG"), dir.filePath("IMG_0004.tif"), dir.filePath("IMG_0002.jpeg"),
                         dir.filePath("IMG_0003.heic"), dir.filePath("sub/IMG_0005.jpg"), dir.filePath("img_0001.CR3")};
    const QStringList want{dir.filePath("IMG_0004.tif"), dir.filePath("IMG_0003.heic"), dir.filePath("sub/IMG_0005.jpg"),
                           dir.filePath("img_0001.CR3")};
    EXPECT_EQ(NegativeFramePipeline::dropRawCompanionsOnDisk(in), want);
    // A folder that cannot be listed drops nothing.
    const QStringList lonely{QStringLiteral("/no/such/folder/IMG_0001.jpg")};
    EXPECT_EQ(NegativeFramePipeline::dropRawCompanionsOnDisk(lonely), lonely);
}

} // namespace
