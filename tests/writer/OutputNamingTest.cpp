#include "writer/HEICConverter.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace morv;

TEST(OutputNaming, Table) {
    struct Case { QString source; QString folder; OutputFormat format; QString expected; };
    const Case cases[] = {
        {"/in/a.heic", "/in", OutputFormat::heic, "/in/a_converted.heic"},
        {"/in/a.heic", "/in", OutputFormat::jpeg, "/in/a.jpg"},
        // Names differing only in case are two files.
        {"/in/A.HEIC", "/in", OutputFormat::heic, "/in/A.heic"},
        {"/in/scan.JPG", "/in", OutputFormat::jpeg, "/in/scan.jpg"},
        {"/in/IMG_0001.tif", "/out", OutputFormat::tiff, "/out/IMG_0001.tif"},
        {"/in/IMG_0001.tif", "/in", OutputFormat::tiff, "/in/IMG_0001_converted.tif"},
        {"/in/IMG_0001.tiff", "/in", OutputFormat::tiff, "/in/IMG_0001.tif"},
        {"/in/x/../b.png", "/in/./", OutputFormat::png, "/in/b_converted.png"},
        {"/in/roll.1.jpeg", "/in", OutputFormat::jpeg, "/in/roll.1.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HEICConverter::outputURL(c.source, OutputMode::custom(c.folder), c.format), c.expected) << c.source.toStdString();
    EXPECT_EQ(HEICConverter::outputURL("/in/a.png", OutputMode::downloads(), OutputFormat::heic),
              OutputMode::downloads().directoryURL() + "/a.heic");
}

TEST(OutputNaming, LinkedFoldersAndFilesAreClashes) {
    QTemporaryDir dir;
    const QString real = dir.filePath("real"), other = dir.filePath("other");
    QDir().mkpath(real);
    QDir().mkpath(other);
    const QString source = real + "/p.heic";
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(real, dir.filePath("alias")));
    EXPECT_EQ(HEICConverter::outputURL(source, OutputMode::custom(dir.filePath("alias")), OutputFormat::heic),
              dir.filePath("alias") + "/p_converted.heic");
    // A hard link of the source in another folder is the same file.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(other + "/p.heic").constData()), 0);
    EXPECT_EQ(HEICConverter::outputURL(source, OutputMode::custom(other), OutputFormat::heic), other + "/p_converted.heic");
    // An unrelated file of the same name keeps the plain name.
    EXPECT_EQ(HEICConverter::outputURL(source, OutputMode::custom(other), OutputFormat::png), other + "/p.png");
}
